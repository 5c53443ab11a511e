#include "console/terminal_page.h"

#include "console/terminal_view.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>
#include <QTimer>

#include <algorithm>
#include <QVBoxLayout>

TerminalPage::TerminalPage(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    view = new TerminalView(this);
    view->setObjectName(QStringLiteral("terminal_view"));
    layout->addWidget(view);

    // The row never makes the window larger than the other pages make it:
    // its size is what it asks for, but it gives way in a small window.
    auto *row = new QWidget(this);
    row->setMinimumSize(1, 1);
    auto *controls = new QHBoxLayout(row);
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setObjectName(QStringLiteral("terminal_controls_layout"));
    auto *return_label = new QLabel(QStringLiteral("Return"), this);
    return_combo = new QComboBox(this);
    return_combo->addItems({QStringLiteral("CR"), QStringLiteral("LF"), QStringLiteral("CRLF")});
    return_label->setBuddy(return_combo);
    auto *backspace_label = new QLabel(QStringLiteral("Backspace"), this);
    backspace_combo = new QComboBox(this);
    backspace_combo->addItems({QStringLiteral("DEL"), QStringLiteral("BS")});
    backspace_label->setBuddy(backspace_combo);
    local_echo_checkbox = new QCheckBox(QStringLiteral("Local Echo"), this);
    auto *scrollback_label = new QLabel(QStringLiteral("Scrollback"), this);
    scrollback_box = new QSpinBox(this);
    // A line kept costs a few hundred bytes: 100,000 lines some 30 MB.
    scrollback_box->setRange(0, 100'000);
    // Lines beyond a new limit go at once: not while a number is being typed.
    scrollback_box->setKeyboardTracking(false);
    scrollback_box->setSingleStep(1000);
    scrollback_box->setValue(10000);
    scrollback_box->setSuffix(QStringLiteral(" lines"));
    scrollback_label->setBuddy(scrollback_box);
    // The choices are for the mouse: the keyboard belongs to the device.
    for (QWidget *control : {static_cast<QWidget *>(return_combo), static_cast<QWidget *>(backspace_combo),
                             static_cast<QWidget *>(local_echo_checkbox), static_cast<QWidget *>(scrollback_box)})
        control->setFocusPolicy(Qt::ClickFocus);
    controls->addWidget(return_label);
    controls->addWidget(return_combo);
    controls->addWidget(backspace_label);
    controls->addWidget(backspace_combo);
    controls->addWidget(local_echo_checkbox);
    controls->addStretch(1);
    controls->addWidget(scrollback_label);
    controls->addWidget(scrollback_box);
    layout->addWidget(row);
    setFocusProxy(view);

    connect(return_combo, &QComboBox::currentTextChanged, this, &TerminalPage::apply_key_choices);
    connect(backspace_combo, &QComboBox::currentTextChanged, this, &TerminalPage::apply_key_choices);
    connect(local_echo_checkbox, &QCheckBox::toggled, view, &TerminalView::set_local_echo);
    connect(scrollback_box, qOverload<int>(&QSpinBox::valueChanged), view, &TerminalView::set_scrollback_limit);
    connect(view, &TerminalView::send_requested, this, &TerminalPage::send_requested);
}

void TerminalPage::apply_key_choices()
{
    TerminalKeyChoices choices;
    const QString line_end = return_combo->currentText();
    choices.return_bytes = line_end == QLatin1String("LF") ? QByteArray("\n")
                           : line_end == QLatin1String("CRLF") ? QByteArray("\r\n")
                                                                : QByteArray("\r");
    choices.backspace_bytes = backspace_combo->currentText() == QLatin1String("BS") ? QByteArray("\b")
                                                                                    : QByteArray("\x7f");
    view->set_key_choices(choices);
}

void TerminalPage::append_chunks(const ChunkSpan &chunks)
{
    if (isVisible() && held.isEmpty()) {
        for (int index = 0; index < chunks.size(); ++index)
            view->feed(chunks.data(index), chunks.chunk_size(index));
        return;
    }
    for (int index = 0; index < chunks.size(); ++index)
        held.append(chunks.data(index), chunks.chunk_size(index));
    // Older bytes than the scrollback can show are passed over; what they
    // changed of the screen's modes with them.
    if (held.size() > held_limit)
        held.remove(0, held.size() - held_limit);
    if (isVisible())
        feed_held();
}

void TerminalPage::catch_up()
{
    view->feed(held.constData(), held.size());
    held.clear();
}

void TerminalPage::feed_held()
{
    feeding_scheduled = false;
    if (held.isEmpty() || !isVisible())
        return;
    // About ten milliseconds of emulation a turn.
    constexpr int slice_bytes = 512 * 1024;
    const int size = std::min(slice_bytes, int(held.size()));
    view->feed(held.constData(), size);
    held.remove(0, size);
    if (!held.isEmpty() && !feeding_scheduled) {
        feeding_scheduled = true;
        QTimer::singleShot(0, this, &TerminalPage::feed_held);
    }
}

void TerminalPage::follow_font_of(QWidget *log)
{
    if (font_source)
        font_source->removeEventFilter(this);
    font_source = log;
    log->installEventFilter(this);
    use_font_of(log);
}

bool TerminalPage::event(QEvent *event)
{
    if (event->type() == QEvent::ParentChange)
        follow_size_of(parentWidget());
    // Brought to the front, the page takes the keyboard: typing goes to the
    // device. A window shown again after it was minimised keeps its focus.
    if (event->type() == QEvent::Show && !event->spontaneous())
        view->setFocus(Qt::OtherFocusReason);
    if (event->type() == QEvent::Show && !held.isEmpty() && !feeding_scheduled) {
        feeding_scheduled = true;
        QTimer::singleShot(0, this, &TerminalPage::feed_held);
    }
    return QWidget::event(event);
}

void TerminalPage::follow_size_of(QWidget *pages)
{
    if (size_source)
        size_source->removeEventFilter(this);
    size_source = pages;
    if (pages) {
        pages->installEventFilter(this);
        fit_hidden_page();
    }
}

void TerminalPage::fit_hidden_page()
{
    // A tab widget lays out only the page in front; this one takes the
    // size of the pages it is among, so the device's lines wrap now where
    // they will be shown.
    if (isVisible() || !size_source || !layout())
        return;
    layout()->setGeometry(QRect(QPoint(0, 0), size_source->size()));
    view->fit_emulator_to_size(view->size());
}

bool TerminalPage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == font_source && event->type() == QEvent::FontChange) {
        use_font_of(font_source);
        fit_hidden_page();
    }
    if (watched == size_source && event->type() == QEvent::Resize)
        fit_hidden_page();
    return QWidget::eventFilter(watched, event);
}

void TerminalPage::use_font_of(const QWidget *log)
{
    const QFont log_font = log->font();
    if (QFontInfo(log_font).fixedPitch()) {
        view->setFont(log_font);
        return;
    }
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (!QFontInfo(fixed).fixedPitch()) {
        // Some platforms name no fixed-pitch font of their own.
        fixed = QFont(QStringLiteral("monospace"));
        fixed.setStyleHint(QFont::TypeWriter);
        fixed.setFixedPitch(true);
    }
    if (log_font.pointSizeF() > 0)
        fixed.setPointSizeF(log_font.pointSizeF());
    else
        fixed.setPixelSize(log_font.pixelSize());
    view->setFont(fixed);
}
