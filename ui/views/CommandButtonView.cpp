/*
 * Keeps a push button's text and enabled state in step with its model: the constructor subscribes
 * to changes and copies the state once, the destructor unsubscribes.
 */
#include "ui/views/CommandButtonView.h"

#include "ui/views/Pixels.h"

namespace skorvane::ui::views {

CommandButtonView::CommandButtonView(platform::CommandButton& button, QWidget* parent)
    : QPushButton(parent), button_(button) {
    setAutoDefault(false);
    connection_ = button_.changed.connect([this] { follow(); });
    follow();
}

void CommandButtonView::follow() {
    setText(displayText(button_.Caption()));
    setEnabled(button_.Enabled());
}

CommandButtonView::~CommandButtonView() { button_.changed.disconnect(connection_); }

}  // namespace skorvane::ui::views
