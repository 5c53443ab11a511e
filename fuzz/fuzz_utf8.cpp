// UTF-8 decoding that drops invalid bytes: what it keeps is a subsequence of
// the input, and valid input decodes exactly as Qt's own decoder reads it.
#include "fuzz_check.h"
#include "text/utf8_text.h"

#include <cstddef>
#include <cstdint>

namespace {

bool is_subsequence(const QByteArray &part, const QByteArray &whole)
{
    int j = 0;
    for (int i = 0; i < whole.size() && j < part.size(); ++i) {
        if (whole[i] == part[j])
            ++j;
    }
    return j == part.size();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    const QString text = decode_utf8_dropping_invalid(bytes);

    FUZZ_CHECK(text.size() <= bytes.size());
    FUZZ_CHECK(QStringView(text).isValidUtf16());
    const QByteArray encoded = text.toUtf8();
    FUZZ_CHECK(is_subsequence(encoded, bytes));

    // Qt's decoder drops a leading byte order mark, which the program keeps.
    QString qt_text = QString::fromUtf8(bytes.constData(), bytes.size());
    if (bytes.startsWith("\xEF\xBB\xBF"))
        qt_text.prepend(QChar(0xFEFF));
    const bool valid = qt_text.toUtf8() == bytes;
    if (valid)
        FUZZ_CHECK(text == qt_text);
    // Nothing is dropped exactly when the input is valid.
    FUZZ_CHECK((encoded == bytes) == valid);
    return 0;
}
