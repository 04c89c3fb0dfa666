// Reads a form's layout description: a JSON document that names the form's class, sets its
// properties, and lists its controls in the order they are created. Every name in it must be
// known; an unknown one fails the form's creation with an Exception that names it.

#include "FormWindow.h"
#include "toolkit/Button.h"
#include "toolkit/Exception.h"
#include "toolkit/Form.h"
#include "toolkit/Image.h"
#include "toolkit/Timer.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPalette>
#include <QScreen>
#include <QSet>

#include <cmath>

namespace {

// The ":/" prefix is Qt's resource system, so the layouts are read from resources registered with
// the program and not from the disk.
const char *const LayoutFolder = ":/layouts";

std::string Quoted(const QString &text) { return "'" + text.toStdString() + "'"; }

// Where a value sits, for messages: "property 'Left' of 'Image'".
struct Place {
    QString property;
    QString owner;
    std::string Describe() const { return "property " + Quoted(property) + " of " + Quoted(owner); }
};

// A value that is no number, a missing one included, becomes NaN here and is refused. 12.0 passes
// and 12.5 does not, since JSON has one number type for both. The limit of 1e9 keeps the cast to
// int within range, which would otherwise be undefined.
int Integer(const QJsonValue &value, const Place &place)
{
    const double number = value.toDouble(NAN);
    if (!value.isDouble() || number != std::trunc(number) || std::abs(number) > 1e9)
        throw Exception("The " + place.Describe() + " needs a whole number");
    return static_cast<int>(number);
}

// Strict on purpose of its callers: QJsonValue::toString alone would turn a number or a missing
// value into an empty string without any error.
QString Text(const QJsonValue &value, const Place &place)
{
    if (!value.isString())
        throw Exception("The " + place.Describe() + " needs a text");
    return value.toString();
}

// As with texts, the type is checked first, because toBool alone would read a number or a string
// as false.
bool Boolean(const QJsonValue &value, const Place &place)
{
    if (!value.isBool())
        throw Exception("The " + place.Describe() + " needs true or false");
    return value.toBool();
}

// Gives a palette role and not a colour. The caller looks the role up in the application's
// palette, so the result follows the desktop's colours.
QPalette::ColorRole SystemColour(const QJsonValue &value, const Place &place)
{
    const QString name = Text(value, place);
    if (name == "clBtnFace")
        return QPalette::Button;
    if (name == "clWindowText")
        return QPalette::WindowText;
    throw Exception("Unknown colour " + Quoted(name) + " for the " + place.Describe());
}

// Applies one parsed layout to one form. Read drives it: ReadForm must come first, since it works
// out the scales that the controls' bounds need, then ReadControl creates, fills and binds each
// control. An error at any point leaves as an Exception, and what was applied before it is not
// undone here.
class LayoutReader
{
public:
    // Both arguments are kept as references, so the form and its published names must outlive the
    // reader. The ReadLayout methods use it as a temporary within one statement.
    LayoutReader(TForm &form, const TPublishedNames &published) : form(form), published(published)
    {}

    void Read(const QJsonObject &root)
    {
        // A missing or non-text class reads as an empty string, so it fails the comparison below
        // like any other wrong class.
        const QString className = root.value("class").toString();
        if (className.toStdString() != published.ClassName)
            throw Exception("The layout describes class " + Quoted(className) + ", not " +
                            published.ClassName);
        // The name is set before the properties are read because ReadForm takes it back from the
        // form as the owner named in its error messages.
        form.SetName(root.value("name").toString().toStdString());
        // A missing "properties" object reads as an empty one, which then fails in ReadForm for
        // want of PixelsPerInch.
        ReadForm(root.value("properties").toObject());
        for (const QJsonValue control : root.value("controls").toArray())
            ReadControl(control.toObject());
        // Bind has noted each field it filled. A published field left over has no control behind
        // it, and failing here keeps the form's code from meeting it unset later.
        for (const auto &field : published.Fields)
            if (!bound.contains(QString::fromStdString(field.first)))
                throw Exception("The layout of " + published.ClassName +
                                " has no control for the field '" + field.first + "'");
    }

private:
    // Positions and sizes are given in pixels of a screen with the layout's PixelsPerInch; this
    // screen may have more. Controls are placed in screen pixels, the window and its font in Qt's
    // device-independent ones.
    int ScreenPixels(int designPixels) const
    {
        // Rounds to the nearest pixel, halves away from zero: at a screenScale of 1.5, 75 design
        // pixels are 112.5 and become 113.
        return static_cast<int>(std::lround(designPixels * screenScale));
    }
    int WindowPixels(int designPixels) const
    {
        // Dividing by pixelRatio takes out the part of the scale that Qt applies itself. With a
        // screenScale of 1.5 and a pixelRatio of 1.5, 75 design pixels stay 75 units, which Qt
        // then shows on about 113 screen pixels.
        return static_cast<int>(std::lround(designPixels * screenScale / pixelRatio));
    }

    // Palette, font, position and size are gathered in local copies and given to the window
    // together after the loop. The caption and OnClose take effect as soon as they are met.
    void ReadForm(const QJsonObject &properties)
    {
        QWidget *window = form.Handle();
        const QString owner = QString::fromStdString(form.GetName());
        // Qt reports the logical density in device-independent units, so the pixel ratio is
        // multiplied in to get real pixels: 96 per inch at a ratio of 1.5 makes 144.
        const double screenPixelsPerInch =
            window->screen()->logicalDotsPerInch() * window->devicePixelRatioF();
        // This has to be read ahead of the loop. QJsonObject goes through its keys in sorted
        // order, so "Font.Height", "Height" and "Left" come before "PixelsPerInch" and would be
        // scaled with the defaults. The property is also mandatory, as Integer refuses a missing
        // value.
        const int designPixelsPerInch =
            Integer(properties.value("PixelsPerInch"), {"PixelsPerInch", owner});
        // Zero would make the division below meaningless, and a negative density would turn sizes
        // negative.
        if (designPixelsPerInch <= 0)
            throw Exception("The property 'PixelsPerInch' of " + Quoted(owner) +
                            " must be positive");
        // With 144 screen pixels per inch and a layout made at 96, the scale is 1.5.
        screenScale = screenPixelsPerInch / designPixelsPerInch;
        pixelRatio = window->devicePixelRatioF();

        QPalette palette = window->palette();
        QFont font = window->font();
        QPoint position;
        // Starts from the window's present size, so a layout that gives only Width or only Height
        // leaves the other as it was.
        QSize outerSize = window->size();
        // Each branch both converts and checks its value, so even a property that has no effect
        // here must have the right type. A name that no branch takes ends the reading.
        for (auto it = properties.begin(); it != properties.end(); ++it) {
            const QString &name = it.key();
            const QJsonValue value = it.value();
            const Place place{name, owner};
            if (name == "Left")
                position.setX(Integer(value, place));
            else if (name == "Top")
                position.setY(Integer(value, place));
            else if (name == "Width")
                outerSize.setWidth(WindowPixels(Integer(value, place)));
            else if (name == "Height")
                outerSize.setHeight(WindowPixels(Integer(value, place)));
            else if (name == "Caption")
                window->setWindowTitle(Text(value, place));
            else if (name == "Color")
                palette.setColor(QPalette::Window,
                                 QApplication::palette().color(SystemColour(value, place)));
            else if (name == "Font.Color")
                palette.setColor(QPalette::WindowText,
                                 QApplication::palette().color(SystemColour(value, place)));
            else if (name == "Font.Name")
                SetFontName(font, Text(value, place));
            else if (name == "Font.Height")
                SetFontHeight(font, Integer(value, place), place);
            else if (name == "Font.Charset")
                CheckCharset(Text(value, place), place);
            else if (name == "Font.Style")
                SetFontStyle(font, value, place);
            else if (name == "PixelsPerInch")
                continue; // read first, above
            else if (name == "TextHeight" && Integer(value, place) > 0)
                continue; // design-time line height: scaling follows PixelsPerInch alone
            else if (name == "OldCreateOrder")
                Boolean(value, place); // orders creation events, of which forms here have none
            else if (name == "OnClose")
                form.OnClose = CloseHandler(value, place);
            else
                throw UnknownProperty(name, owner, "TForm");
        }
        // Reached only when every property was accepted, so a faulty one leaves the window's
        // palette, font, position and size untouched.
        window->setPalette(palette);
        window->setFont(font);
        window->move(position);
        // The cast is unchecked: it relies on the form's Handle being a FormWindow.
        static_cast<FormWindow *>(window)->SetOuterSize(outerSize);
    }

    static void SetFontName(QFont &font, const QString &name)
    {
        // Where the named font is missing, fontconfig's nearest sans serif face serves, and it
        // falls back per character for scripts the face lacks, CJK among them.
        font.setFamilies({name, "Microsoft Sans Serif", "DejaVu Sans", "Noto Sans"});
        font.setStyleHint(QFont::SansSerif);
    }

    void SetFontHeight(QFont &font, int height, const Place &place) const
    {
        // A negative height is the height of the characters in pixels; a positive one would
        // include the line's leading, which Qt has no setting for.
        if (height >= 0)
            throw Exception("The " + place.Describe() + " must be a negative character height");
        // The sign is dropped before scaling: -11 at a screenScale of 1.5 and a pixelRatio of 1 is
        // 16.5 and gives 17. The lower bound of 1 matters when a small height rounds to 0, since
        // Qt accepts only pixel sizes above zero.
        font.setPixelSize(std::max(1, WindowPixels(-height)));
    }

    static void CheckCharset(const QString &charset, const Place &place)
    {
        // Qt draws Unicode text in every font, so the default character set is the only one.
        if (charset != "DEFAULT_CHARSET")
            throw Exception("Unknown character set " + Quoted(charset) + " for the " +
                            place.Describe());
    }

    // Styles add up, so the list may name several in any order. An empty list is valid and changes
    // nothing, since no style is ever switched off here.
    static void SetFontStyle(QFont &font, const QJsonValue &value, const Place &place)
    {
        if (!value.isArray())
            throw Exception("The " + place.Describe() + " needs a list of styles");
        for (const QJsonValue style : value.toArray()) {
            const QString name = Text(style, place);
            if (name == "fsBold")
                font.setBold(true);
            else if (name == "fsItalic")
                font.setItalic(true);
            else if (name == "fsUnderline")
                font.setUnderline(true);
            else if (name == "fsStrikeOut")
                font.setStrikeOut(true);
            else
                throw Exception("Unknown font style " + Quoted(name) + " for the " +
                                place.Describe());
        }
    }

    // Missing entries read as empty strings or an empty object, so a control without a class ends
    // in the "Unknown class" error below. The Read methods get the name as an argument because the
    // component itself is named only after they return.
    void ReadControl(const QJsonObject &description)
    {
        const QString className = description.value("class").toString();
        const QString name = description.value("name").toString();
        const QJsonObject properties = description.value("properties").toObject();
        TComponent *component = nullptr;
        if (className == "TImage")
            component = ReadImage(properties, name);
        else if (className == "TButton")
            component = ReadButton(properties, name);
        else if (className == "TTimer")
            component = ReadTimer(properties, name);
        else
            throw Exception("Unknown class " + Quoted(className) + " of " + Quoted(name) +
                            " in the layout of " + published.ClassName);
        component->SetName(name.toStdString());
        // Binding comes last, so a form's field receives a component only after all its properties
        // were accepted.
        Bind(component, name, className);
    }

    // The image is given the form as its owner, and the reader never deletes it. Its place and
    // size are the only properties a layout may set; the picture is not among them.
    TComponent *ReadImage(const QJsonObject &properties, const QString &name)
    {
        auto *image = new TImage(&form);
        // Must come before the bounds are set, because Qt's setParent moves a widget to (0, 0) in
        // its new parent.
        PutOnForm(image);
        for (auto it = properties.begin(); it != properties.end(); ++it)
            if (!SetBounds(*image, it.key(), it.value(), name))
                throw UnknownProperty(it.key(), name, "TImage");
        return image;
    }

    TComponent *ReadButton(const QJsonObject &properties, const QString &name)
    {
        auto *button = new TButton(&form);
        PutOnForm(button);
        for (auto it = properties.begin(); it != properties.end(); ++it) {
            const Place place{it.key(), name};
            // SetBounds has first go at every property. True means it has used the value, and only
            // the rest are compared with the names that are a button's own.
            if (SetBounds(*button, it.key(), it.value(), name))
                continue;
            if (it.key() == "Caption")
                button->SetCaption(Text(it.value(), place).toStdString());
            else if (it.key() == "TabOrder")
                button->SetTabOrder(Integer(it.value(), place));
            else if (it.key() == "OnClick")
                button->OnClick = NotifyHandler(it.value(), place);
            else
                throw UnknownProperty(it.key(), name, "TButton");
        }
        return button;
    }

    // A timer is no control, so it is not put on the form and does not go through SetBounds. Its
    // properties arrive in sorted key order, which sets Enabled before Interval and OnTimer.
    TComponent *ReadTimer(const QJsonObject &properties, const QString &name)
    {
        auto *timer = new TTimer(&form);
        for (auto it = properties.begin(); it != properties.end(); ++it) {
            const Place place{it.key(), name};
            if (it.key() == "Enabled")
                timer->SetEnabled(Boolean(it.value(), place));
            else if (it.key() == "Interval")
                timer->SetInterval(Integer(it.value(), place));
            else if (it.key() == "OnTimer")
                timer->OnTimer = NotifyHandler(it.value(), place);
            else if (it.key() == "Left" || it.key() == "Top")
                Integer(it.value(), place); // where the timer sits at design time only
            else
                throw UnknownProperty(it.key(), name, "TTimer");
        }
        return timer;
    }

    void PutOnForm(TControl *control)
    {
        // Created in the layout's order, so that a control listed later is in front.
        control->Handle()->setParent(form.ClientHandle());
        // Qt hides a widget when its parent changes, so it has to be shown again explicitly.
        control->Handle()->show();
    }

    // Returns false, with nothing changed, when the property is not one of the four bounds, which
    // lets the caller try its own names. A bound with a bad value throws instead, so it is never
    // mistaken for an unknown property.
    bool SetBounds(TControl &control, const QString &property, const QJsonValue &value,
                   const QString &owner)
    {
        const Place place{property, owner};
        if (property == "Left")
            control.SetLeft(ScreenPixels(Integer(value, place)));
        else if (property == "Top")
            control.SetTop(ScreenPixels(Integer(value, place)));
        else if (property == "Width")
            control.SetWidth(ScreenPixels(Integer(value, place)));
        else if (property == "Height")
            control.SetHeight(ScreenPixels(Integer(value, place)));
        else
            return false;
        return true;
    }

    // Ties a component to the form's field of the same name. Every control in a layout needs such
    // a field, just as Read demands a control for every field, so the two sets of names have to
    // match.
    void Bind(TComponent *component, const QString &name, const QString &className)
    {
        const auto field = published.Fields.find(name.toStdString());
        if (field == published.Fields.end())
            throw Exception("Unknown field " + Quoted(name) + ": " + published.ClassName +
                            " publishes no field of that name");
        // The table's entry does the assignment itself and returns false when the component is not
        // of the kind the field holds.
        if (!field->second(form, component))
            throw Exception("The field " + Quoted(name) + " of " + published.ClassName +
                            " cannot hold a " + className.toStdString());
        // Noted only after the assignment succeeded, as Read takes a name in this set to mean a
        // filled field.
        bound.insert(name);
    }

    // Looks a handler up by name. The table holds functions that take the form and return the
    // event to store, so the result is tied to this form and not to the class.
    TNotifyEvent NotifyHandler(const QJsonValue &value, const Place &place)
    {
        const std::string name = Text(value, place).toStdString();
        const auto handler = published.NotifyHandlers.find(name);
        if (handler == published.NotifyHandlers.end())
            throw UnknownHandler(name, place);
        return handler->second(form);
    }

    // The same lookup in the separate table of close handlers, whose events have another type.
    TCloseEvent CloseHandler(const QJsonValue &value, const Place &place)
    {
        const std::string name = Text(value, place).toStdString();
        const auto handler = published.CloseHandlers.find(name);
        if (handler == published.CloseHandlers.end())
            throw UnknownHandler(name, place);
        return handler->second(form);
    }

    // Called once the name was missing from the table that fits the property, so a hit in either
    // table must come from the other one. Naming a close handler for OnClick therefore says that
    // it does not fit, and not that it is unknown. The exception is returned, not thrown, so that
    // the throw stays visible at the call.
    Exception UnknownHandler(const std::string &name, const Place &place) const
    {
        const bool otherKind =
            published.NotifyHandlers.count(name) + published.CloseHandlers.count(name) > 0;
        if (otherKind)
            return Exception("The handler '" + name + "' does not fit the " + place.Describe());
        return Exception("Unknown handler '" + name + "' for the " + place.Describe() + ": " +
                         published.ClassName + " publishes no handler of that name");
    }

    static Exception UnknownProperty(const QString &property, const QString &owner,
                                     const char *className)
    {
        return Exception("Unknown property " + Quoted(property) + " of " + Quoted(owner) + " (" +
                         className + ")");
    }

    TForm &form;
    const TPublishedNames &published;
    // Screen pixels per design pixel. This and pixelRatio hold placeholders of 1.0 until ReadForm
    // sets them.
    double screenScale = 1.0;
    double pixelRatio = 1.0;
    // Names of the fields that Bind has filled, compared with the published ones at the end of
    // Read.
    QSet<QString> bound;
};

// One test covers two cases: broken text gives a null document, and valid JSON with an array at
// its root is no object either.
QJsonObject ParseLayout(const QByteArray &description)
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

// A layout is found by the class written inside it, not by its file name. Files are parsed one
// after another until one matches, so a malformed file that comes ahead of the match fails the
// form's creation too.
void TForm::ReadLayout(const TPublishedNames &Published)
{
    for (const QFileInfo &entry : QDir(LayoutFolder).entryInfoList(QDir::Files)) {
        QFile file(entry.filePath());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QJsonObject root = ParseLayout(file.readAll());
        if (root.value("class").toString().toStdString() == Published.ClassName) {
            LayoutReader(*this, Published).Read(root);
            return;
        }
    }
    throw Exception("No layout is embedded for the class " + Published.ClassName);
}

// Takes the layout from the caller and skips the search. Read still checks that its class is the
// published one.
void TForm::ReadLayout(const TPublishedNames &Published, const std::string &Description)
{
    LayoutReader(*this, Published).Read(ParseLayout(QByteArray::fromStdString(Description)));
}
