#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <optional>

class QAction;
class QLabel;
class SerialTerminal;

// The send row's own choices and its word on the last send: "Enter Sends"
// (Return and Enter in the send line press Send; the search boxes follow the
// same switch), "Accept Compact Hex", both in Preferences and in the send
// line's context menu, and a status label beside the row. Made once the
// window's row and its remembered choices exist, before its menus.
class SendRow : public QObject
{
    Q_OBJECT

public:
    explicit SendRow(SerialTerminal *window);

    // Whether Return acts (sends, searches) where it does nothing by default.
    bool return_acts() const;
    // The bytes a press of Send puts on the link for `text`; empty if the
    // hex does not parse.
    std::optional<QByteArray> outgoing(const QString &text, bool hex, const QByteArray &line_ending) const;
    // A word on the last press of Send beside the row, until the line is
    // edited or sent; empty hides it.
    void show_status(const QString &text);

    QAction *enter_sends_action = nullptr;
    QAction *accept_compact_hex_action = nullptr;
    // Made by the first word it says.
    QLabel *status_label = nullptr;

private:
    // Text set or dropped into the line with line breaks in it shows them
    // as marks, as a paste does.
    void mark_breaks_in_line();

    SerialTerminal *window;
};
