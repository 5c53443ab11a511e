#include "text/chart_row.h"

#include "text/number_text.h"

std::optional<QVector<double>> parse_chart_row(const QString &text)
{
    QVector<double> values;
    const QVector<QStringRef> fields = text.splitRef(QLatin1Char(','), Qt::KeepEmptyParts);
    values.reserve(fields.size());
    for (const QStringRef &field : fields) {
        const std::optional<double> value = parse_decimal_fraction(field.toString());
        if (!value)
            return std::nullopt;
        values.append(*value);
    }
    return values;
}
