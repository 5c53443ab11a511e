#pragma once

#include <QLabel>

// A one-line label that never asks for more width than a few characters: a
// text too long for its place is drawn cut short with an ellipsis, and the
// whole text is its tooltip. text() stays the whole text. A status text with
// a long path therefore never widens the window.
class ElidingLabel : public QLabel
{
    Q_OBJECT

public:
    explicit ElidingLabel(const QString &text, QWidget *parent = nullptr);

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};
