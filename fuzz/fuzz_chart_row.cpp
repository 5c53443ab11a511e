// The chart's row split: a row is accepted exactly when every comma-separated
// field converts, with the fields' values in order, and an accepted row
// written out again reads back the same.
#include "fuzz_check.h"
#include "text/chart_row.h"
#include "text/number_text.h"

#include <QStringList>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

bool same_double(double a, double b)
{
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    return std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));
    const std::optional<QVector<double>> row = parse_chart_row(text);

    const QStringList fields = text.split(QLatin1Char(','));
    QVector<double> expected;
    bool all_convert = true;
    for (const QString &field : fields) {
        const std::optional<double> value = parse_decimal_fraction(field);
        if (!value) {
            all_convert = false;
            break;
        }
        expected.append(*value);
    }
    FUZZ_CHECK(row.has_value() == all_convert);
    if (!row)
        return 0;
    FUZZ_CHECK(row->size() == fields.size());
    for (int i = 0; i < row->size(); ++i)
        FUZZ_CHECK(same_double(row->at(i), expected.at(i)));

    // Written out with a line ending, as a device would send it. Minus zero
    // is written as 0, hence equality rather than identity.
    QStringList written;
    for (const double value : *row)
        written << QString::number(value, 'g', 17);
    const std::optional<QVector<double>> again = parse_chart_row(written.join(QStringLiteral(", ")) + QStringLiteral("\r\n"));
    FUZZ_CHECK(again && again->size() == row->size());
    for (int i = 0; i < row->size(); ++i)
        FUZZ_CHECK(std::isnan(row->at(i)) ? std::isnan(again->at(i)) : again->at(i) == row->at(i));
    return 0;
}
