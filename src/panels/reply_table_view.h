#pragma once

#include "text/modbus_values.h"

#include <QTableView>
#include <QVector>

// The Modbus reply's values: each column as wide as its widest text over
// all rows of the reply, the last one taking the room left, so no reading
// is ever cut. It asks for room for eight rows and for the widest way of
// reading registers, makes do with two rows and registers read one by one,
// and takes whatever room the page gives it.
class ReplyTableView : public QTableView
{
    Q_OBJECT

public:
    explicit ReplyTableView(QWidget *parent = nullptr);

    static constexpr int wanted_rows = 8;
    static constexpr int fewest_rows = 2;

    void setModel(QAbstractItemModel *model) override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    // Also called for the viewport's resizes, such as a scroll bar coming.
    void resizeEvent(QResizeEvent *event) override;

private:
    // After each new reply or reading: a few thousand rows at most.
    void measure_columns();
    void spread_columns();
    int height_for_rows(int rows) const;
    // What the columns of the widest of these readings need, with the
    // widest values in them.
    int columns_width_for(const QVector<RegisterReading> &readings) const;
    QString widest_digits(const QString &text) const;
    int header_width(const QString &title) const;
    int cell_width(const QString &text) const;

    QVector<int> content_widths;
};
