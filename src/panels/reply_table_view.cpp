#include "panels/reply_table_view.h"

#include "text/modbus_values.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionHeader>

#include <algorithm>

ReplyTableView::ReplyTableView(QWidget *parent) : QTableView(parent)
{
    horizontalHeader()->setStretchLastSection(false);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    // Every row counts when a column is measured, not only those in view.
    horizontalHeader()->setResizeContentsPrecision(-1);
}

void ReplyTableView::setModel(QAbstractItemModel *model)
{
    QTableView::setModel(model);
    if (!model)
        return;
    connect(model, &QAbstractItemModel::modelReset, this, &ReplyTableView::measure_columns);
    measure_columns();
}

QSize ReplyTableView::sizeHint() const
{
    return QSize(columns_width_for(register_readings()), height_for_rows(wanted_rows));
}

QSize ReplyTableView::minimumSizeHint() const
{
    // Registers one by one, the reading a page starts with, fit at the
    // least; a 32-bit reading may then need the scroll bar below.
    return QSize(columns_width_for({RegisterReading::bits16}), height_for_rows(fewest_rows));
}

void ReplyTableView::resizeEvent(QResizeEvent *event)
{
    QTableView::resizeEvent(event);
    spread_columns();
}

void ReplyTableView::measure_columns()
{
    content_widths.clear();
    if (!model())
        return;
    for (int column = 0; column < model()->columnCount(); ++column)
        content_widths.append(std::max(horizontalHeader()->sectionSizeHint(column), sizeHintForColumn(column)));
    spread_columns();
}

void ReplyTableView::spread_columns()
{
    if (!model() || content_widths.size() != model()->columnCount() || content_widths.isEmpty())
        return;
    int total = 0;
    for (const int width : content_widths)
        total += width;
    const int room_left = std::max(0, viewport()->width() - total);
    for (int column = 0; column < content_widths.size(); ++column)
        setColumnWidth(column, content_widths.at(column) + (column == content_widths.size() - 1 ? room_left : 0));
}

int ReplyTableView::height_for_rows(int rows) const
{
    return horizontalHeader()->sizeHint().height() + rows * verticalHeader()->defaultSectionSize() + 2 * frameWidth();
}

int ReplyTableView::columns_width_for(const QVector<RegisterReading> &readings) const
{
    // The widest numbers of each reading: all bits set, the most negative
    // numbers, the float of largest magnitude; addresses of five digits.
    const QVector<quint16> widest_registers{0xFFFF, 0xFFFF, 0x8000, 0x0000, 0xFF7F, 0xFFFF, 0x8080, 0x0000};
    int widest = 0;
    for (const RegisterReading reading : readings) {
        const QStringList titles = register_columns(reading);
        const QVector<QStringList> rows = register_rows(widest_registers, 65534, reading);
        int width = 0;
        for (int column = 0; column < titles.size(); ++column) {
            int column_width = header_width(titles.at(column));
            for (const QStringList &row : rows)
                column_width = std::max(column_width, cell_width(widest_digits(row.value(column))));
            width += column_width;
        }
        widest = std::max(widest, width);
    }
    return widest + 2 * frameWidth() + style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
}

QString ReplyTableView::widest_digits(const QString &text) const
{
    // Digits need not be equally wide: each is taken as the widest one that
    // could stand there, a hex digit after "0x", a decimal one elsewhere.
    const QFontMetrics metrics = fontMetrics();
    const auto widest_of = [&metrics](const QString &digits) {
        QChar widest = digits.at(0);
        for (const QChar digit : digits) {
            if (metrics.horizontalAdvance(digit) > metrics.horizontalAdvance(widest))
                widest = digit;
        }
        return widest;
    };
    const bool hex = text.startsWith(QLatin1String("0x"));
    const QChar widest = widest_of(hex ? QStringLiteral("0123456789ABCDEF") : QStringLiteral("0123456789"));
    QString widened = text;
    for (int i = hex ? 2 : 0; i < widened.size(); ++i) {
        if (widened.at(i).isDigit() || (hex && widened.at(i) >= QLatin1Char('A') && widened.at(i) <= QLatin1Char('F')))
            widened[i] = widest;
    }
    return widened;
}

int ReplyTableView::header_width(const QString &title) const
{
    const QHeaderView *header = horizontalHeader();
    QStyleOptionHeader option;
    option.initFrom(header);
    option.text = title;
    // The header measures its titles in bold, whatever it draws them in.
    QFont bold = header->font();
    bold.setBold(true);
    option.fontMetrics = QFontMetrics(bold);
    return header->style()->sizeFromContents(QStyle::CT_HeaderSection, &option, QSize(), header).width();
}

int ReplyTableView::cell_width(const QString &text) const
{
    // The item delegate's margins on both sides of the text, a pixel for
    // rounding its layout up, and the grid line.
    const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
    return fontMetrics().horizontalAdvance(text) + 2 * margin + 1 + (showGrid() ? 1 : 0);
}
