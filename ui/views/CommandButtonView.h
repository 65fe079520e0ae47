// A command button that follows its model's caption and enabled state.
#pragma once

#include <QPushButton>

#include "platform/PlainControls.h"

namespace skorvane::ui::views {

class CommandButtonView : public QPushButton {
    Q_OBJECT

public:
    explicit CommandButtonView(platform::CommandButton& button, QWidget* parent = nullptr);
    ~CommandButtonView() override;

private:
    void follow();

    platform::CommandButton& button_;

    decltype(button_.changed)::Connection connection_ = 0;
};

}  // namespace skorvane::ui::views
