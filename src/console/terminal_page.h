#pragma once

#include "text/chunk_span.h"

#include <QByteArray>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QSpinBox;
class TerminalView;

// The Terminal page: the terminal's screen above a row of its choices (what
// Return and Backspace send, a local echo, the scrollback's length). Fed
// with the received chunks the logs show; what is typed leaves through
// send_requested.
class TerminalPage : public QWidget
{
    Q_OBJECT

public:
    explicit TerminalPage(QWidget *parent = nullptr);

    // Fed to the screen at once while the page is shown; while it is hidden
    // the bytes wait (the last held_limit of them) and are fed, a slice per
    // turn of the event loop, when it is shown: a page nobody looks at costs
    // a copy, not an emulation of every byte.
    void append_chunks(const ChunkSpan &chunks);
    static constexpr int held_limit = 8 * 1024 * 1024;
    // Feeds whatever waits, at once: for a reader of the screen that cannot
    // wait for the slices.
    void catch_up();
    // Draws in the log's font, or in the system's fixed-pitch font at the
    // log's size when the log's is proportional (the screen is a grid), and
    // follows the log's font when it changes.
    void follow_font_of(QWidget *log);

    TerminalView *view = nullptr;
    QComboBox *return_combo = nullptr;
    QComboBox *backspace_combo = nullptr;
    QCheckBox *local_echo_checkbox = nullptr;
    QSpinBox *scrollback_box = nullptr;

signals:
    void send_requested(const QByteArray &bytes);

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void use_font_of(const QWidget *log);
    void apply_key_choices();
    // Lays the page out at the size of the pages in front while it is hidden.
    void follow_size_of(QWidget *pages);
    void fit_hidden_page();

    // Feeds a slice of what waited; again on the next turn until none waits.
    void feed_held();

    QWidget *font_source = nullptr;
    QWidget *size_source = nullptr;
    QByteArray held;
    bool feeding_scheduled = false;
};
