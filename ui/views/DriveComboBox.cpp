/*
 * Presents the model's drives in a combo box and announces picks without applying them. The
 * constructor subscribes follow() to the model's changes and calls it once; opening the popup
 * refreshes the model first.
 */
#include "ui/views/DriveComboBox.h"

#include <QSignalBlocker>

#include "ui/views/Pixels.h"

namespace skorvane::ui::views {

DriveComboBox::DriveComboBox(platform::DriveListBox& drives, QWidget* parent)
    : QComboBox(parent), drives_(drives) {
    setEditable(false);
    setSizeAdjustPolicy(QComboBox::AdjustToContentsOnFirstShow);
    // `activated` comes for every pick, also of the drive already chosen.
    connect(this, &QComboBox::activated, this, [this](int index) {
        if (index != static_cast<int>(drives_.ListIndex())) emit drivePicked(index);
    });
    connection_ = drives_.changed.connect([this] { follow(); });
    follow();
}

void DriveComboBox::follow() {
    // Refilling the box and setting its index would otherwise emit index changes as if something
    // had been picked.
    QSignalBlocker quiet(this);
    const auto& list = drives_.drives();
    bool same = static_cast<std::size_t>(count()) == list.size();
    // Compares the raw bytes kept as item data, not the label, which pathText has converted for
    // display.
    for (std::size_t i = 0; same && i < list.size(); ++i)
        same = itemData(static_cast<int>(i)).toByteArray() ==
               QByteArray(list[i].data(), static_cast<qsizetype>(list[i].size()));
    if (!same) {
        clear();
        for (const auto& drive : list)
            addItem(pathText(drive),
                    QByteArray(drive.data(), static_cast<qsizetype>(drive.size())));
    }
    setCurrentIndex(static_cast<int>(drives_.ListIndex()));
    setEnabled(drives_.Enabled());
}

void DriveComboBox::showPopup() {
    drives_.Refresh();
    QComboBox::showPopup();
}

// Ends the subscription, whose callback would otherwise call into a destroyed view.
DriveComboBox::~DriveComboBox() { drives_.changed.disconnect(connection_); }

}  // namespace skorvane::ui::views
