// The drive list box: a combo box of the mounted file systems. It follows the model's drive list,
// chosen drive and enabled state; the user's pick is announced with drivePicked.
#pragma once

#include <QComboBox>

#include "platform/FileControls.h"

namespace skorvane::ui::views {

class DriveComboBox : public QComboBox {
    Q_OBJECT

public:
    explicit DriveComboBox(platform::DriveListBox& drives, QWidget* parent = nullptr);
    ~DriveComboBox() override;

signals:
    void drivePicked(int index);

private:
    void follow();

    platform::DriveListBox& drives_;

    decltype(drives_.changed)::Connection connection_ = 0;
};

}  // namespace skorvane::ui::views
