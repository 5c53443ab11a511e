#include "panels/modbus_reply_model.h"

ModbusReplyModel::ModbusReplyModel(QObject *parent) : QAbstractTableModel(parent)
{
    rebuild();
}

void ModbusReplyModel::show_reply(const ModbusReply &reply)
{
    reply_ = reply;
    rebuild();
}

void ModbusReplyModel::set_reading(RegisterReading reading)
{
    reading_ = reading;
    rebuild();
}

void ModbusReplyModel::clear()
{
    show_reply(ModbusReply());
}

void ModbusReplyModel::rebuild()
{
    beginResetModel();
    const bool has_values = reply_.outcome == ModbusReply::Outcome::values;
    if (has_values && reply_.request.reads_bits()) {
        columns_ = QStringList{QStringLiteral("Address"), QStringLiteral("Bit")};
        rows_ = bit_rows(reply_.bits, reply_.request.address);
    } else {
        columns_ = register_columns(reading_);
        rows_ = has_values ? register_rows(reply_.registers, reply_.request.address, reading_) : QVector<QStringList>();
    }
    endResetModel();
}

int ModbusReplyModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : rows_.size();
}

int ModbusReplyModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : columns_.size();
}

QVariant ModbusReplyModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rows_.size())
        return QVariant();
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return QVariant();
    const QStringList &row = rows_.at(index.row());
    return index.column() < row.size() ? row.at(index.column()) : QString();
}

QVariant ModbusReplyModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 || section >= columns_.size())
        return QVariant();
    return columns_.at(section);
}
