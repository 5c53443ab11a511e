#pragma once

#include <QPushButton>

// A modem-line button: its style sheet paints it red or green in every
// state, so while it is disabled it is drawn behind a veil of the page's
// colour, plainly out of use.
class LineButton : public QPushButton
{
    Q_OBJECT

public:
    using QPushButton::QPushButton;

    // How much of the page's colour covers a disabled button.
    static constexpr double disabled_veil = 0.6;

protected:
    void paintEvent(QPaintEvent *event) override;
};
