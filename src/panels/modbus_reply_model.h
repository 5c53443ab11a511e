#pragma once

#include "text/modbus_reply.h"
#include "text/modbus_values.h"

#include <QAbstractTableModel>
#include <QStringList>
#include <QVector>

// The values of one reply as a read-only table: address and bit, or address
// and the registers read the chosen way.
class ModbusReplyModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit ModbusReplyModel(QObject *parent = nullptr);

    // A reply without values empties the table.
    void show_reply(const ModbusReply &reply);
    void set_reading(RegisterReading reading);
    void clear();

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    void rebuild();

    ModbusReply shown_reply;
    RegisterReading shown_reading = RegisterReading::bits16;
    QStringList columns;
    QVector<QStringList> rows;
};
