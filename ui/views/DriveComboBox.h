// The drive list box: a combo box of the drives. It follows the model's drive list, chosen drive
// and enabled state, and has the model read the drives anew each time it opens (a medium mounted
// since shows, one taken out goes). The user's pick of another drive is announced with
// drivePicked; picking the drive already chosen is no change and announces nothing.
#pragma once

#include <QComboBox>

#include "platform/FileControls.h"

namespace skorvane::ui::views {

class DriveComboBox : public QComboBox {
    Q_OBJECT

public:
    explicit DriveComboBox(platform::DriveListBox& drives, QWidget* parent = nullptr);
    ~DriveComboBox() override;

    void showPopup() override;

signals:
    void drivePicked(int index);

private:
    void follow();

    platform::DriveListBox& drives_;

    decltype(drives_.changed)::Connection connection_ = 0;
};

}  // namespace skorvane::ui::views
