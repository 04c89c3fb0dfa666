// TForm::ReadLayout, and the reader of a form's layout description: a JSON document that names the
// form's class, sets its properties, and lists its controls in the order they are created. Every
// name in it must be known and every part of it there; anything else fails the form's creation with
// an Exception that says what is wrong and where.

#include "PropertyTable.h"
#include "toolkit/Button.h"
#include "toolkit/Exception.h"
#include "toolkit/Form.h"
#include "toolkit/Image.h"
#include "toolkit/Timer.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScreen>
#include <QSet>
#include <QWidget>

#include <cctype>
#include <cmath>

namespace {

using toolkit::ClassProperties;
using toolkit::PropertyValue;

// The ":/" prefix makes this a path in Qt's resource system, so the layouts are read from inside
// the program and not from the disk.
const char *const LayoutFolder = ":/layouts";

std::string Quoted(const QString &text) { return "'" + text.toStdString() + "'"; }

// Places are worded to fit inside a sentence ("the layout of TMain") and raised only where they
// open one. The cast matters because toupper takes no negative value but EOF, and a byte of UTF-8
// text can be negative as a plain char.
std::string Capitalised(std::string text)
{
    if (!text.empty())
        text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

// A class a layout may list as a control: how to make one on a form, and its properties.
struct ControlClass {
    // The pointer is not the caller's to free: the form is passed as Owner, and a component is
    // deleted through its owner's list.
    std::function<TComponent *(TForm &)> Create;
    ClassProperties Properties;
};

// The lambda captures nothing but fixes the type, so a class name read at run time can lead to the
// right constructor.
template <class Control> ControlClass Placed(ClassProperties properties)
{
    return {[](TForm &form) -> TComponent * { return new Control(&form); }, std::move(properties)};
}

// Built on the first call and shared from then on. ReadControl compares an iterator from one call
// with end() from another, which is valid only because both calls return the same map.
const std::map<QString, ControlClass> &ControlClasses()
{
    static const std::map<QString, ControlClass> classes = {
        // An image has the properties of every control, and none of its own.
        {"TImage", Placed<TImage>(toolkit::ControlProperties<TImage>())},
        {"TButton", Placed<TButton>(toolkit::ButtonProperties())},
        {"TTimer", Placed<TTimer>(toolkit::TimerProperties())},
    };
    return classes;
}

// One object of the description, with the keys it must have and no other.
class Entry
{
public:
    // Unknown keys are looked for before missing ones, so a misspelt "clas" is reported as such
    // and not as a missing "class". Only the presence of the keys is settled here; the type of
    // each value is checked when Name, Object or List fetches it.
    Entry(const QJsonValue &value, std::string where, const QStringList &keys)
        : where(std::move(where))
    {
        // The parameter has been moved from by now and hides the member of the same name, hence
        // this->where in the messages.
        if (!value.isObject())
            throw Exception(Capitalised(this->where) + " is not a JSON object");
        object = value.toObject();
        for (const QString &key : object.keys())
            if (!keys.contains(key))
                throw Exception("Unknown key " + Quoted(key) + " in " + this->where);
        for (const QString &key : keys)
            if (!object.contains(key))
                throw Exception(Capitalised(this->where) + " has no " + Quoted(key));
    }

    // An empty text is refused like a missing one, since the names fetched here serve as lookup
    // keys and in messages.
    QString Name(const QString &key) const
    {
        const QJsonValue value = object.value(key);
        if (!value.isString() || value.toString().isEmpty())
            throw Exception("The " + Quoted(key) + " of " + where + " must be a non-empty text");
        return value.toString();
    }

    QJsonObject Object(const QString &key) const
    {
        const QJsonValue value = object.value(key);
        if (!value.isObject())
            throw Exception("The " + Quoted(key) + " of " + where + " must be a JSON object");
        return value.toObject();
    }

    QJsonArray List(const QString &key) const
    {
        const QJsonValue value = object.value(key);
        if (!value.isArray())
            throw Exception("The " + Quoted(key) + " of " + where + " must be a JSON array");
        return value.toArray();
    }

private:
    std::string where;
    QJsonObject object;
};

class LayoutReader
{
public:
    LayoutReader(TForm &form, const TPublishedNames &published) : form(form), published(published)
    {}

    // The order counts: the name is needed for error messages, the scale for any length, and the
    // check of the fields must wait until the last control is bound. A throw part-way undoes
    // nothing that was already set or created.
    void Read(const QJsonValue &root)
    {
        const Entry layout(root, "the layout of " + published.ClassName,
                           {"class", "name", "properties", "controls"});
        const QString className = layout.Name("class");
        if (className.toStdString() != published.ClassName)
            throw Exception("The layout describes class " + Quoted(className) + ", not " +
                            published.ClassName);
        const QString name = layout.Name("name");
        form.SetName(name.toStdString());
        const QJsonObject properties = layout.Object("properties");
        // Every length in the layout is in pixels of its design screen, whose resolution comes
        // first so that lengths read before it in the layout's order scale too.
        SetScale(Value(properties.value("PixelsPerInch"), "PixelsPerInch", name, *this).Positive());
        // PixelsPerInch comes by again here with the other properties, but its entry in the table
        // only checks it; the scale is already set.
        Apply(form, toolkit::FormProperties(), properties, name, "TForm");
        int number = 0;
        for (const QJsonValue control : layout.List("controls"))
            ReadControl(control, ++number);
        // The counterpart of the check in Bind: there a control without a field fails, here a
        // field without a control.
        for (const auto &field : published.Fields)
            if (!bound.contains(QString::fromStdString(field.first)))
                throw Exception("The layout of " + published.ClassName +
                                " has no control for the field '" + field.first + "'");
    }

private:
    // A property's value at its place in the layout.
    class Value final : public PropertyValue
    {
    public:
        // Keeps a reference to the reader for the scale and the handler tables, so a Value is good
        // only while the reader lives. Apply makes one for the length of a single setter call.
        Value(QJsonValue value, QString property, QString owner, const LayoutReader &reader)
            : value(std::move(value)), property(std::move(property)), owner(std::move(owner)),
              reader(reader)
        {}

        int Integer() const override
        {
            // The bound of 1e9 keeps the cast within the range of int. 12.0 passes as 12, while
            // 12.5 and the text "12" are both refused.
            const double number = value.toDouble(NAN);
            if (!value.isDouble() || number != std::trunc(number) || std::abs(number) > 1e9)
                throw Wrong("needs a whole number");
            return static_cast<int>(number);
        }

        bool Boolean() const override
        {
            if (!value.isBool())
                throw Wrong("needs true or false");
            return value.toBool();
        }

        std::string Text() const override { return Text(value); }

        // An empty list is valid and gives an empty result: for Font.Style that switches every
        // style off.
        std::vector<std::string> Texts() const override
        {
            if (!value.isArray())
                throw Wrong("needs a list of names");
            std::vector<std::string> texts;
            for (const QJsonValue item : value.toArray())
                texts.push_back(Text(item));
            return texts;
        }

        // Halves round away from zero, for negative lengths too: at a scale of 1.5, 25 becomes 38
        // and a font height of -11 becomes -17.
        int Pixels() const override
        {
            return static_cast<int>(std::lround(Integer() * reader.screenScale));
        }

        TNotifyEvent NotifyHandler() const override
        {
            return reader.Handler(reader.published.NotifyHandlers, Text(), *this);
        }

        TCloseEvent CloseHandler() const override
        {
            return reader.Handler(reader.published.CloseHandlers, Text(), *this);
        }

        std::string Describe() const override
        {
            return "property " + Quoted(property) + " of " + Quoted(owner);
        }

    private:
        std::string Text(const QJsonValue &text) const
        {
            if (!text.isString())
                throw Wrong("needs a text");
            return text.toString().toStdString();
        }

        const QJsonValue value;
        const QString property;
        const QString owner;
        const LayoutReader &reader;
    };

    // Positions and sizes are given in pixels of a screen with the layout's PixelsPerInch; this
    // screen may have more.
    void SetScale(int designPixelsPerInch)
    {
        // The product is the screen's real pixels per inch, as logical dots count
        // device-independent pixels. With 96 dots, a ratio of 1.5 and a design of 96, the scale is
        // 144 / 96 = 1.5. A form width of 200 is then 300 screen pixels, which SetWidth divides by
        // the ratio again for Qt.
        const QWidget *window = form.Handle();
        screenScale = window->screen()->logicalDotsPerInch() * window->devicePixelRatioF() /
                      designPixelsPerInch;
    }

    void ReadControl(const QJsonValue &description, int number)
    {
        // Read ahead of the checks so that their messages can name the control. Whatever is not an
        // object, or has no text as its name, gives an empty string here, and the control is then
        // called by its number, counted from 1.
        const QString given = description.toObject().value("name").toString();
        const Entry control(description,
                            (given.isEmpty() ? "control " + std::to_string(number)
                                             : "the control " + Quoted(given)) +
                                " in the layout of " + published.ClassName,
                            {"class", "name", "properties"});
        const QString className = control.Name("class");
        const QString name = control.Name("name");
        const auto found = ControlClasses().find(className);
        if (found == ControlClasses().end())
            throw Exception("Unknown class " + Quoted(className) + " of " + Quoted(name) +
                            " in the layout of " + published.ClassName);
        TComponent *component = found->second.Create(form);
        component->SetName(name.toStdString());
        Apply(*component, found->second.Properties, control.Object("properties"), name, className);
        Bind(component, name, className);
    }

    // QJsonObject hands out its keys sorted, not as they were written, so no setter may count on
    // another having run before it.
    void Apply(TComponent &component, const ClassProperties &table, const QJsonObject &properties,
               const QString &owner, const QString &className)
    {
        for (auto it = properties.begin(); it != properties.end(); ++it) {
            const auto setter = table.Setters.find(it.key().toStdString());
            if (setter == table.Setters.end())
                throw Exception("Unknown property " + Quoted(it.key()) + " of " + Quoted(owner) +
                                " (" + className.toStdString() + ")");
            setter->second(component, Value(it.value(), it.key(), owner, *this));
        }
    }

    void Bind(TComponent *component, const QString &name, const QString &className)
    {
        const auto field = published.Fields.find(name.toStdString());
        if (field == published.Fields.end())
            throw Exception("Unknown field " + Quoted(name) + ": " + published.ClassName +
                            " publishes no field of that name");
        // The stored function reports by its result whether the field took the component; only
        // then does the name count as bound.
        if (!field->second(form, component))
            throw Exception("The field " + Quoted(name) + " of " + published.ClassName +
                            " cannot hold a " + className.toStdString());
        bound.insert(name);
    }

    template <class Event>
    Event Handler(const std::map<std::string, std::function<Event(TForm &)>> &handlers,
                  const std::string &name, const PropertyValue &place) const
    {
        const auto handler = handlers.find(name);
        if (handler != handlers.end())
            return handler->second(form);
        // The name was not in the map for this kind of event, so a hit in either map means the
        // handler exists but is of the other kind, such as a notify handler named for OnClose.
        // That gets a message of its own.
        if (published.NotifyHandlers.count(name) + published.CloseHandlers.count(name) > 0)
            throw Exception("The handler '" + name + "' does not fit the " + place.Describe());
        throw Exception("Unknown handler '" + name + "' for the " + place.Describe() + ": " +
                        published.ClassName + " publishes no handler of that name");
    }

    TForm &form;
    const TPublishedNames &published;
    double screenScale = 1.0;
    // Names of the controls Bind has accepted, compared with the published fields at the end of
    // Read.
    QSet<QString> bound;
};

// Text that fails to parse gives a null document, so the one test covers both broken JSON and a
// top level that is an array.
QJsonValue ParseLayout(const QByteArray &description)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(description, &error);
    if (!document.isObject())
        throw Exception(
            "The layout description is not a JSON object: " + error.errorString().toStdString() +
            " at offset " + std::to_string(error.offset));
    return document.object();
}

} // namespace

// The class named inside a file decides, not the file's name, and the first match ends the search.
// Each file is parsed before its class is known, so a malformed layout of another class that comes
// earlier also fails this form. A file that cannot be opened is passed over.
void TForm::ReadLayout(const TPublishedNames &Published)
{
    for (const QFileInfo &entry : QDir(LayoutFolder).entryInfoList(QDir::Files)) {
        QFile file(entry.filePath());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QJsonValue root = ParseLayout(file.readAll());
        if (root["class"].toString().toStdString() == Published.ClassName) {
            LayoutReader(*this, Published).Read(root);
            return;
        }
    }
    throw Exception("No layout is embedded for the class " + Published.ClassName);
}

// No search has matched the class here, so the comparison at the start of Read is what turns away
// a description of another class.
void TForm::ReadLayout(const TPublishedNames &Published, const std::string &Description)
{
    LayoutReader(*this, Published).Read(ParseLayout(QByteArray::fromStdString(Description)));
}
