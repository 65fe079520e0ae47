#include "ui/views/CommandButtonView.h"

#include <QPointer>

#include "ui/views/Pixels.h"

namespace skorvane::ui::views {

CommandButtonView::CommandButtonView(platform::CommandButton& button, QWidget* parent)
    : QPushButton(parent), button_(button) {
    setAutoDefault(false);
    button_.changed.connect([self = QPointer<CommandButtonView>(this)] {
        if (self) self->follow();
    });
    follow();
}

void CommandButtonView::follow() {
    setText(displayText(button_.Caption()));
    setEnabled(button_.Enabled());
}

}  // namespace skorvane::ui::views
