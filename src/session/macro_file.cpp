/*
 * Turns macros into a JSON document and back, and keeps that document as one text in the settings.
 * Writing puts down only the members a macro or step uses; reading fills absent members with
 * defaults, so the two fit together. On the way in, MemberReader checks the form of the members
 * and Macro::fault() then checks whether the macro can run. The first problem found becomes the
 * failure text, and a single refused macro refuses the document.
 */
#include "session/macro_file.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

namespace {

const QString group_key = QStringLiteral("macros");
const QString definitions_key = QStringLiteral("definitions");

// These texts are the file format: they must stay equal to the choices macro_from_json() accepts,
// or documents written here could no longer be read.
QString kind_text(MacroStep::Kind kind)
{
    switch (kind) {
    case MacroStep::Kind::send:
        return QStringLiteral("send");
    case MacroStep::Kind::wait:
        return QStringLiteral("wait");
    case MacroStep::Kind::wait_for:
        break;
    }
    return QStringLiteral("wait for");
}

QString on_timeout_text(MacroStep::OnTimeout action)
{
    switch (action) {
    case MacroStep::OnTimeout::stop:
        return QStringLiteral("stop");
    case MacroStep::OnTimeout::go_on:
        return QStringLiteral("go on");
    case MacroStep::OnTimeout::jump:
        break;
    }
    return QStringLiteral("jump");
}

// Members the step's kind does not use are left out and come back as defaults. A plain wait of 500
// ms becomes just "kind" and "milliseconds"; any `data` it held is not kept.
QJsonObject step_to_json(const MacroStep &step)
{
    QJsonObject object{{QStringLiteral("kind"), kind_text(step.kind)}};
    if (step.kind != MacroStep::Kind::wait)
        object.insert(QStringLiteral("data"), step.data);
    if (step.kind != MacroStep::Kind::send)
        object.insert(QStringLiteral("milliseconds"), step.milliseconds);
    if (step.kind == MacroStep::Kind::wait_for) {
        object.insert(QStringLiteral("on_timeout"), on_timeout_text(step.on_timeout));
        if (step.on_timeout == MacroStep::OnTimeout::jump)
            object.insert(QStringLiteral("jump_to"), step.jump_to);
    }
    return object;
}

QJsonObject macro_to_json(const Macro &macro)
{
    QJsonObject object{
        {QStringLiteral("name"), macro.name},
        {QStringLiteral("format"), macro.hex ? QStringLiteral("Hex") : QStringLiteral("Text")},
        {QStringLiteral("line_ending"), macro.line_ending},
    };
    // A sequence loses its `data` and repeat period here, and a single send its repeat count,
    // which reads back as 1.
    if (macro.is_sequence()) {
        QJsonArray steps;
        for (const MacroStep &step : macro.steps)
            steps.append(step_to_json(step));
        object.insert(QStringLiteral("steps"), steps);
        object.insert(QStringLiteral("repeat_times"), macro.repeat_times);
    } else {
        object.insert(QStringLiteral("data"), macro.data);
        object.insert(QStringLiteral("repeat_every_ms"), macro.repeat_every_ms);
    }
    return object;
}

// Reads the members of one object, remembering the first that does not fit.
class MemberReader
{
public:
    MemberReader(const QJsonObject &object, QString where) : object(object), where(std::move(where)) {}

    QString text(const QString &key, const QString &fallback = QString())
    {
        const QJsonValue value = object.value(key);
        if (value.isUndefined())
            return fallback;
        // After a refusal the reading goes on with an empty text; the failure noted is enough for
        // macro_from_json() to drop the macro at its end.
        if (!value.isString())
            refuse(QStringLiteral("\"%1\" is not a text").arg(key));
        return value.toString();
    }
    // An absent member gives the fallback without a failure. A text, a negative number or a
    // fraction such as 2.5 is refused and gives the fallback too; the upper bound is the largest
    // 32-bit int.
    int number(const QString &key, int fallback)
    {
        const QJsonValue value = object.value(key);
        if (value.isUndefined())
            return fallback;
        const double number = value.toDouble(-1.5);
        if (!value.isDouble() || number != double(qint64(number)) || number < 0 || number > 2'147'483'647.0) {
            refuse(QStringLiteral("\"%1\" is not a whole number from 0").arg(key));
            return fallback;
        }
        return int(number);
    }
    // The first choice is the default for an absent member, so the order of the list matters. A
    // member that is not a text is refused in text() first; the second refusal below then changes
    // nothing.
    template <typename Value>
    Value choice(const QString &key, const std::vector<std::pair<QString, Value>> &choices)
    {
        const QString read = text(key, choices.front().first);
        for (const auto &entry : choices)
            if (entry.first == read)
                return entry.second;
        refuse(QStringLiteral("\"%1\" is not one of its choices").arg(key));
        return choices.front().second;
    }
    // Only the first failure is kept, so callers may go on reading and refusing without hiding the
    // earliest cause.
    void refuse(const QString &why)
    {
        if (failure.isEmpty())
            failure = where + why;
    }

    const QJsonObject object;
    const QString where;
    QString failure;
};

// Reads every member before deciding, and returns a macro only if no reader noted a failure and
// fault() finds none. `number` counts from 1 and serves the messages only; `failure` must not be
// null.
std::optional<Macro> macro_from_json(const QJsonValue &value, int number, QString *failure)
{
    const QString where = QStringLiteral("macro %1: ").arg(number);
    if (!value.isObject()) {
        *failure = where + QStringLiteral("not an object");
        return std::nullopt;
    }
    MemberReader reader(value.toObject(), where);
    Macro macro;
    macro.name = reader.text(QStringLiteral("name"));
    // The type is given explicitly because it cannot be deduced from a braced list.
    macro.hex = reader.choice<bool>(QStringLiteral("format"), {{QStringLiteral("Text"), false}, {QStringLiteral("Hex"), true}});
    macro.line_ending = reader.text(QStringLiteral("line_ending"), macro.line_ending);
    macro.data = reader.text(QStringLiteral("data"));
    macro.repeat_every_ms = reader.number(QStringLiteral("repeat_every_ms"), 0);
    macro.repeat_times = reader.number(QStringLiteral("repeat_times"), 1);
    const QJsonValue steps = reader.object.value(QStringLiteral("steps"));
    if (!steps.isUndefined() && !steps.isArray())
        reader.refuse(QStringLiteral("\"steps\" is not a list"));
    // An absent "steps" gives an empty list here, and so does an empty one: either way the macro
    // is a single send.
    const QJsonArray step_list = steps.toArray();
    for (int index = 0; index < step_list.size(); ++index) {
        // An entry that is no object is read as an empty one, whose members all take their
        // defaults. The refusal right after is therefore the one failure noted for it.
        MemberReader step_reader(step_list.at(index).toObject(), where + QStringLiteral("step %1: ").arg(index + 1));
        if (!step_list.at(index).isObject())
            step_reader.refuse(QStringLiteral("not an object"));
        MacroStep step;
        step.kind = step_reader.choice<MacroStep::Kind>(QStringLiteral("kind"), {{QStringLiteral("send"), MacroStep::Kind::send},
                                                                                  {QStringLiteral("wait"), MacroStep::Kind::wait},
                                                                                  {QStringLiteral("wait for"), MacroStep::Kind::wait_for}});
        step.data = step_reader.text(QStringLiteral("data"));
        step.milliseconds = step_reader.number(QStringLiteral("milliseconds"), step.milliseconds);
        step.on_timeout = step_reader.choice<MacroStep::OnTimeout>(
            QStringLiteral("on_timeout"), {{QStringLiteral("stop"), MacroStep::OnTimeout::stop},
                                           {QStringLiteral("go on"), MacroStep::OnTimeout::go_on},
                                           {QStringLiteral("jump"), MacroStep::OnTimeout::jump}});
        step.jump_to = step_reader.number(QStringLiteral("jump_to"), step.jump_to);
        // Both readers put `where` in front, so it is cut off once: "macro 2: step 3: not an
        // object" loses its first 9 characters, and reader.refuse() adds them again.
        if (!step_reader.failure.isEmpty())
            reader.refuse(step_reader.failure.mid(where.size()));
        macro.steps.push_back(step);
    }
    // Values are judged only once the members have been read without failure; otherwise a default
    // standing in for a bad member could be judged instead.
    if (reader.failure.isEmpty()) {
        const QString fault = macro.fault();
        if (!fault.isEmpty())
            reader.refuse(fault);
    }
    if (!reader.failure.isEmpty()) {
        *failure = reader.failure;
        return std::nullopt;
    }
    return macro;
}

} // namespace

QByteArray macros_to_json(const std::vector<Macro> &macros)
{
    QJsonArray list;
    for (const Macro &macro : macros)
        list.append(macro_to_json(macro));
    return QJsonDocument(QJsonObject{{QStringLiteral("macros"), list}}).toJson(QJsonDocument::Indented);
}

std::optional<std::vector<Macro>> macros_from_json(const QByteArray &document, QString *failure)
{
    QJsonParseError parse_error;
    const QJsonDocument parsed = QJsonDocument::fromJson(document, &parse_error);
    if (parsed.isNull()) {
        *failure = QStringLiteral("not JSON (%1 at byte %2)").arg(parse_error.errorString()).arg(parse_error.offset);
        return std::nullopt;
    }
    // A document whose top level is a list yields an empty object here, so the lookup is harmless
    // before the isObject() test.
    const QJsonValue list = parsed.object().value(QStringLiteral("macros"));
    if (!parsed.isObject() || !list.isArray()) {
        *failure = QStringLiteral("no list of macros in it");
        return std::nullopt;
    }
    std::vector<Macro> macros;
    const QJsonArray entries = list.toArray();
    for (int index = 0; index < entries.size(); ++index) {
        // On failure the macros read so far are dropped, and `failure` already holds the text with
        // the macro's number.
        std::optional<Macro> macro = macro_from_json(entries.at(index), index + 1, failure);
        if (!macro)
            return std::nullopt;
        macros.push_back(std::move(*macro));
    }
    return macros;
}

// A store with no entry yields an empty text, which is not JSON and so gives no macros. The reason
// is discarded, and one refused macro leaves the whole list empty.
std::vector<Macro> read_stored_macros(QSettings &settings)
{
    settings.beginGroup(group_key);
    const QByteArray stored = settings.value(definitions_key).toString().toUtf8();
    settings.endGroup();
    QString failure;
    return macros_from_json(stored, &failure).value_or(std::vector<Macro>());
}

// The whole list is replaced under one key, "macros/definitions", so macros missing from `macros`
// are gone from the store.
void write_stored_macros(QSettings &settings, const std::vector<Macro> &macros)
{
    settings.beginGroup(group_key);
    // Text, not bytes: the native store keeps a text readable for the user.
    settings.setValue(definitions_key, QString::fromUtf8(macros_to_json(macros)));
    // The group must be closed again, or later keys used with the same settings object would land
    // inside it.
    settings.endGroup();
    settings.sync();
}
