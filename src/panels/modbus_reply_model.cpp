/*
 * Prepares a Modbus reply as header and cell texts for a table view. A new reply or reading is
 * stored first, then rebuild derives columns and rows from both, so either can change without the
 * other being given again. The Qt overrides only look up those texts.
 */
#include "panels/modbus_reply_model.h"

ModbusReplyModel::ModbusReplyModel(QObject *parent) : QAbstractTableModel(parent)
{
    rebuild();
}

void ModbusReplyModel::show_reply(const ModbusReply &reply)
{
    shown_reply = reply;
    rebuild();
}

void ModbusReplyModel::set_reading(RegisterReading reading)
{
    shown_reading = reading;
    rebuild();
}

void ModbusReplyModel::clear()
{
    show_reply(ModbusReply());
}

void ModbusReplyModel::rebuild()
{
    // The reset encloses both assignments because the column count may change along with the rows,
    // and views must drop their old indexes.
    beginResetModel();
    const bool has_values = shown_reply.outcome == ModbusReply::Outcome::values;
    // Bit replies ignore the chosen reading.
    if (has_values && shown_reply.request.reads_bits()) {
        columns = QStringList{QStringLiteral("Address"), QStringLiteral("Bit")};
        rows = bit_rows(shown_reply.bits, shown_reply.request.address);
    } else {
        columns = register_columns(shown_reading);
        // Without values the register headings stay, above no rows.
        rows = has_values ? register_rows(shown_reply.registers, shown_reply.request.address, shown_reading) : QVector<QStringList>();
    }
    endResetModel();
}

int ModbusReplyModel::rowCount(const QModelIndex &parent) const
{
    // Cells have no children, so a valid parent counts zero.
    return parent.isValid() ? 0 : rows.size();
}

int ModbusReplyModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : columns.size();
}

QVariant ModbusReplyModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rows.size())
        return QVariant();
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return QVariant();
    const QStringList &row = rows.at(index.row());
    // A row shorter than the headings shows blank cells.
    return index.column() < row.size() ? row.at(index.column()) : QString();
}

QVariant ModbusReplyModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 || section >= columns.size())
        return QVariant();
    return columns.at(section);
}
