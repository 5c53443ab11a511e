/*
 * Reads comma-separated numbers by walking the text once, one field per pass, and gives up at the
 * first bad field.
 */
#include "text/chart_row.h"

#include "text/number_text.h"

std::optional<QVector<double>> parse_chart_row(const QString &text)
{
    std::vector<double> values;
    if (!read_chart_row(text, values))
        return std::nullopt;
    return QVector<double>(values.begin(), values.end());
}

bool read_chart_row(QStringView text, std::vector<double> &values)
{
    values.clear();
    const QChar *const end = text.end();
    for (const QChar *field = text.begin();;) {
        const QChar *comma = field;
        while (comma != end && *comma != u',')
            ++comma;
        const std::optional<double> value = parse_decimal_fraction(QStringView(field, comma));
        // Fields already read stay in `values` after a failure.
        if (!value)
            return false;
        values.push_back(*value);
        // Tested after the field is read, so "1," still has an empty second field to parse.
        if (comma == end)
            return true;
        field = comma + 1;
    }
}
