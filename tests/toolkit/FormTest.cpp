// The form as the toolkit builds it from a layout description, and the one place where events are
// dispatched: what a handler throws is shown in the error box, and the program goes on.

#include "ErrorBoxes.h"
#include "TestApplication.h"

#include "toolkit/Application.h"
#include "toolkit/Button.h"
#include "toolkit/Form.h"
#include "toolkit/Image.h"
#include "toolkit/Timer.h"

#include <QAccessible>
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>

namespace {

// The form class the test layouts describe. Its handlers add to a counter before they run the hook
// a test has set, so a call is counted even if the hook throws, and a hook can tell the first call
// from later ones by the count.
class TTestForm : public TForm
{
public:
    // ReadLayout fills these pointers from the controls of the same names, through the table that
    // Published returns. Until then they are null.
    TImage *Picture = nullptr;
    TButton *Button = nullptr;
    TTimer *Clock = nullptr;

    // Bound through the layout's OnClick. A hook that throws lets the exception out of this
    // method, to whoever dispatched the click.
    void ButtonClick(TObject *)
    {
        ++clicks;
        if (onClick)
            onClick();
    }
    // Bound through the layout's OnTimer, with the same parameters as a click handler.
    void ClockTimer(TObject *)
    {
        ++ticks;
        if (onTick)
            onTick();
    }
    // Action comes in by reference with the form's own choice in it. With closeAction empty it is
    // left as it came, so a test can see what the form does by default.
    void FormClose(TObject *, TCloseAction &Action)
    {
        ++closes;
        if (closeAction)
            Action = *closeAction;
    }

    int clicks = 0;
    int ticks = 0;
    int closes = 0;
    // An empty std::function throws when it is called, so the handlers test these hooks first. A
    // test may set one to nullptr to go back to plain counting.
    std::function<void()> onClick;
    std::function<void()> onTick;
    // Empty means that FormClose leaves the action alone, which is a different case from setting
    // any particular action.
    std::optional<TCloseAction> closeAction;

    explicit TTestForm(TComponent *Owner) : TForm(Owner) {}

    // The names here are the ones a layout may use for its controls and events, so they must match
    // the layout texts below. A control whose name is not among the fields makes the reading fail,
    // and so does a field for which the layout has no control.
    static TPublished<TTestForm> Published()
    {
        return TPublished<TTestForm>("TTestForm")
            .Field("Picture", &TTestForm::Picture)
            .Field("Button", &TTestForm::Button)
            .Field("Clock", &TTestForm::Clock)
            .Handler("ButtonClick", &TTestForm::ButtonClick)
            .Handler("ClockTimer", &TTestForm::ClockTimer)
            .Handler("FormClose", &TTestForm::FormClose);
    }
};

// Covers 8 to 107 both ways, so it overlaps the button, which spans 50 to 129 across and 50 to 79
// down. The tests also replace pieces of these texts literally, so a change of spacing or wording
// here must be made there too.
const QString PictureEntry =
    R"({"name": "Picture", "class": "TImage",
        "properties": {"Left": 8, "Top": 8, "Width": 100, "Height": 100, "Hint": "Sky"}})";
const QString ButtonEntry =
    R"({"name": "Button", "class": "TButton",
        "properties": {"Left": 50, "Top": 50, "Width": 80, "Height": 30, "Caption": "Go",
                       "TabOrder": 0, "OnClick": "ButtonClick"}})";
// Starts disabled, so a test that does not touch the clock gets no ticks. Once it is enabled, the
// interval of 1 ms makes ticks come quickly enough for short waits.
const QString ClockEntry =
    R"({"name": "Clock", "class": "TTimer",
        "properties": {"Enabled": false, "Interval": 1, "OnTimer": "ClockTimer"}})";

// The order of the list is kept in the layout's "controls", which matters to the test of what is
// in front and to messages that give a control by its position.
QString Layout(const QStringList &controls = {PictureEntry, ButtonEntry, ClockEntry})
{
    return QString(R"({"name": "TestForm", "class": "TTestForm",
        "properties": {"Left": 10, "Top": 10, "Width": 320, "Height": 240, "Caption": "Test",
                       "Color": "clBtnFace", "PixelsPerInch": 96, "OnClose": "FormClose"},
        "controls": [%1]})")
        .arg(controls.join(", "));
}

// The good layout with one key of its top level, or of the control of the given name, set to a
// value or, where the value is undefined, taken out.
QString LayoutWith(const QString &control, const QString &key,
                   const QJsonValue &value = QJsonValue::Undefined)
{
    // The text is parsed, changed and written out again, so spacing and key order differ from what
    // Layout gives. Tests that search for literal pieces start from Layout instead.
    QJsonObject layout = QJsonDocument::fromJson(Layout().toUtf8()).object();
    const auto change = [&](QJsonObject &object) {
        if (value.isUndefined())
            object.remove(key);
        else
            object[key] = value;
    };
    // An empty control name picks the top level of the layout.
    if (control.isEmpty()) {
        change(layout);
    } else {
        QJsonArray controls = layout["controls"].toArray();
        // Iterating a non-const QJsonArray yields references to its elements, and a copy of such a
        // reference still refers to the element. Assigning to entry therefore changes the array.
        for (auto entry : controls) {
            QJsonObject object = entry.toObject();
            if (object["name"] == control) {
                change(object);
                // toObject gave a copy, so the changed object has to be stored back.
                entry = object;
            }
        }
        // The array is a copy as well; without this the layout would keep its old controls.
        layout["controls"] = controls;
    }
    return QJsonDocument(layout).toJson();
}

// The form has no owner, so the returned pointer alone decides how long it lives. If ReadLayout
// throws, the pointer destroys the partly read form on the way out.
std::unique_ptr<TTestForm> FormFrom(const QString &layout)
{
    auto form = std::make_unique<TTestForm>(nullptr);
    form->ReadLayout(TTestForm::Published(), layout.toStdString());
    return form;
}

// The message a form fails with when it reads the layout, or "accepted".
QString FailureOf(const QString &layout)
{
    // Only the toolkit's Exception is turned into text here; anything else leaves the function and
    // the test. None of the rows expects the word "accepted", so a bad layout that gets through
    // fails its row and shows why.
    try {
        FormFrom(layout);
    } catch (const Exception &exception) {
        return QString::fromStdString(exception.Message());
    }
    return "accepted";
}

} // namespace

// Qt Test runs the private slots on one object, so the application member is there before the
// first test and until after the last. A slot whose name ends in _data supplies the rows for the
// slot named without that ending, which runs once for each row.
class FormTest : public QObject
{
    Q_OBJECT

    // Where handlers' errors are shown. Forms read here do not belong to it, so one serves all.
    TestApplication application;

private slots:
    // Starts from the good layout and spoils one thing in each row, so a failure can have no other
    // cause.
    void layoutWithAnUnknownNameFailsNamingIt_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("named");

        const QString good = Layout();
        // The assertion catches a piece of text that is no longer in the layout. The replacement
        // would then change nothing, and the row would try a good layout.
        auto replaced = [&good](const QString &from, const QString &to) {
            Q_ASSERT(good.contains(from));
            return QString(good).replace(from, to);
        };
        QTest::newRow("unknown control class")
            << replaced(R"("class": "TButton")", R"("class": "TLabel")") << "TLabel";
        QTest::newRow("layout of another form class")
            << replaced(R"("class": "TTestForm")", R"("class": "TOtherForm")") << "TOtherForm";
        QTest::newRow("unknown control property")
            << replaced(R"("TabOrder")", R"("TabStop")") << "TabStop";
        // The button has a "Caption" too, so the value is part of the search text to pick out the
        // form's.
        QTest::newRow("unknown form property")
            << replaced(R"("Caption": "Test")", R"("Title": "Test")") << "Title";
        QTest::newRow("unknown system colour")
            << replaced(R"("clBtnFace")", R"("clHotPink")") << "clHotPink";
        // This also leaves the published field Button without a control. The message still has to
        // name the stray control, Button2.
        QTest::newRow("control for no published field")
            << replaced(R"("name": "Button")", R"("name": "Button2")") << "Button2";
        QTest::newRow("published field with no control")
            << Layout({PictureEntry, ButtonEntry}) << "Clock";
        QTest::newRow("unknown click handler")
            << replaced(R"("OnClick": "ButtonClick")", R"("OnClick": "ButtonPressed")")
            << "ButtonPressed";
        // The handler is published, but its parameters are those of a close event. Finding the
        // name is not enough: the kind of handler must fit the event, here and the other way round
        // in the next row.
        QTest::newRow("close handler bound to a click")
            << replaced(R"("OnClick": "ButtonClick")", R"("OnClick": "FormClose")") << "FormClose";
        QTest::newRow("click handler bound to the close")
            << replaced(R"("OnClose": "FormClose")", R"("OnClose": "ButtonClick")")
            << "ButtonClick";
        // The second bracket is never closed, so the text cannot be parsed at all.
        QTest::newRow("not JSON") << replaced(R"("controls": [)", R"("controls": [[)") << "JSON";
    }

    void layoutWithAnUnknownNameFailsNamingIt()
    {
        QFETCH(QString, layout);
        QFETCH(QString, named);
        // Only the offending name is looked for, so the rest of the message may be reworded
        // freely. The full message is printed if the name is missing.
        const QString message = FailureOf(layout);
        QVERIFY2(message.contains(named), qPrintable(message));
    }

    // Here the whole message is compared, so these rows fix its wording as well as the place it
    // gives.
    void layoutThatLacksAPartOrHasAStrayOneFailsSayingWhatAndWhere_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("message");
        // Passing no value leaves LayoutWith its default, Undefined, which takes the key out.
        const auto without = [](const QString &control, const QString &key) {
            return LayoutWith(control, key);
        };
        QTest::newRow("no class") << without("", "class")
                                  << "The layout of TTestForm has no 'class'";
        QTest::newRow("no name") << without("", "name") << "The layout of TTestForm has no 'name'";
        QTest::newRow("no properties")
            << without("", "properties") << "The layout of TTestForm has no 'properties'";
        QTest::newRow("no controls")
            << without("", "controls") << "The layout of TTestForm has no 'controls'";
        // Keys are case-sensitive: "Controls" is a stray key beside the proper "controls", which
        // is still there.
        QTest::newRow("stray key") << LayoutWith("", "Controls", QJsonArray())
                                   << "Unknown key 'Controls' in the layout of TTestForm";
        QTest::newRow("empty name")
            << LayoutWith("", "name", "")
            << "The 'name' of the layout of TTestForm must be a non-empty text";
        QTest::newRow("properties that are not an object")
            << LayoutWith("", "properties", QJsonArray())
            << "The 'properties' of the layout of TTestForm must be a JSON object";
        QTest::newRow("controls that are not a list")
            << LayoutWith("", "controls", QJsonObject())
            << "The 'controls' of the layout of TTestForm must be a JSON array";
        // The 1 in the array is merely a value that is not an object. The 1 in the message is the
        // control's position, counted from one.
        QTest::newRow("control that is not an object")
            << LayoutWith("", "controls", QJsonArray{1})
            << "Control 1 in the layout of TTestForm is not a JSON object";
        QTest::newRow("control with no class")
            << without("Button", "class")
            << "The control 'Button' in the layout of TTestForm has no 'class'";
        // With its name gone the control can be identified only by position. The clock is third in
        // Layout's default list, hence "Control 3".
        QTest::newRow("control with no name")
            << without("Clock", "name") << "Control 3 in the layout of TTestForm has no 'name'";
        QTest::newRow("control with no properties")
            << without("Picture", "properties")
            << "The control 'Picture' in the layout of TTestForm has no 'properties'";
        // The stray key sits beside "name" and "class" in the control itself, not among its
        // "properties", where "Caption" belongs.
        QTest::newRow("control with a stray key")
            << LayoutWith("Button", "caption", "Go")
            << "Unknown key 'caption' in the control 'Button' in the layout of TTestForm";
        // Design-time values that are wrong, not unknown.
        const QString good = Layout();
        // This piece of the form's properties serves both kinds of row: TextHeight is added after
        // it, giving for instance "PixelsPerInch": 96, "TextHeight": -16, while the other rows
        // replace the number itself.
        const QString resolution = R"("PixelsPerInch": 96)";
        // Zero and a negative number are the two sides of "must be positive", and give four rows
        // in all.
        for (const int value : {0, -16}) {
            QTest::addRow("TextHeight %d", value)
                << QString(good).replace(resolution,
                                         resolution + QString(R"(, "TextHeight": %1)").arg(value))
                << "The property 'TextHeight' of 'TestForm' must be positive";
            QTest::addRow("PixelsPerInch %d", value)
                << QString(good).replace(resolution, QString(R"("PixelsPerInch": %1)").arg(value))
                << "The property 'PixelsPerInch' of 'TestForm' must be positive";
        }
    }

    void layoutThatLacksAPartOrHasAStrayOneFailsSayingWhatAndWhere()
    {
        QFETCH(QString, layout);
        QFETCH(QString, message);
        QCOMPARE(FailureOf(layout), message);
    }

    // Values are read back from the controls and their widgets, to show that the properties went
    // through and were not merely accepted.
    void goodLayoutBindsEveryFieldToItsControl()
    {
        const auto form = FormFrom(Layout());
        QVERIFY(form->Picture);
        QVERIFY(form->Button);
        QVERIFY(form->Clock);
        QCOMPARE(form->Handle()->windowTitle(), "Test");
        QCOMPARE(form->Button->GetCaption(), "Go");
        QCOMPARE(form->Picture->Handle()->geometry(), QRect(8, 8, 100, 100));
        QCOMPARE(form->Clock->GetInterval(), 1);
        QCOMPARE(form->Clock->GetEnabled(), false);

        // The layout gives the handler by name, so a count of one shows that OnClick was bound to
        // this form's ButtonClick.
        QTest::mouseClick(form->Button->Handle(), Qt::LeftButton);
        QCOMPARE(form->clicks, 1);
    }

    // The same controls in both orders, so the result must come from the order and not from the
    // kind of control.
    void controlListedLaterIsInFront_data()
    {
        QTest::addColumn<QStringList>("controls");
        QTest::addColumn<QString>("inFront");
        QTest::newRow("picture first")
            << QStringList{PictureEntry, ButtonEntry, ClockEntry} << "Button";
        QTest::newRow("button first")
            << QStringList{ButtonEntry, PictureEntry, ClockEntry} << "Picture";
    }

    void controlListedLaterIsInFront()
    {
        QFETCH(QStringList, controls);
        QFETCH(QString, inFront);
        const auto form = FormFrom(Layout(controls));
        // The point 60,60 lies inside the picture (8 to 107 both ways) and the button (50 to 129
        // by 50 to 79), so childAt must choose between them.
        const QWidget *front = form->ClientHandle()->childAt(60, 60); // where the two overlap
        // The cast gives both branches the common type TControl *; pointers to the two control
        // classes would not convert to each other.
        const TControl *expected =
            inFront == "Button" ? static_cast<TControl *>(form->Button) : form->Picture;
        QCOMPARE(front, expected->Handle());
    }

    void formThatCannotBeCreatedLeavesNoReference()
    {
        // CreateForm gets the address of this pointer. A failed creation must leave neither it nor
        // the application's main form pointing at a form that is gone.
        TTestForm *form = nullptr;
        try {
            Application->CreateForm(classid<TTestForm>, &form); // no layout is embedded here
            QFAIL("the form was created");
        } catch (const Exception &exception) {
            QVERIFY2(exception.Message().find("TTestForm") != std::string::npos, exception.what());
        }
        QCOMPARE(form, nullptr);
        QCOMPARE(Application->GetMainForm(), nullptr);
    }

    // The rows are the four combinations of two questions: what the handler does with the action,
    // and whether Close is called from outside or from within a click.
    void closeActionDecidesWhetherTheWindowCloses_data()
    {
        QTest::addColumn<bool>("handlerSaysCaNone");
        QTest::addColumn<bool>("fromClickHandler");
        QTest::newRow("action left as it is") << false << false;
        QTest::newRow("action set to caNone") << true << false;
        QTest::newRow("closed by the button's own handler") << false << true;
        QTest::newRow("closed by the button's own handler, action set to caNone") << true << true;
    }

    void closeActionDecidesWhetherTheWindowCloses()
    {
        QFETCH(bool, handlerSaysCaNone);
        QFETCH(bool, fromClickHandler);
        const auto form = FormFrom(Layout());
        if (handlerSaysCaNone)
            form->closeAction = caNone;
        // Stays at -1 if the click hook does not run, so that case cannot be mistaken for a count
        // of zero closes.
        int closesWithinClick = -1;
        form->onClick = [&] {
            form->Close();
            closesWithinClick = form->closes;
        };
        // The window must be visible first; otherwise it would count as closed at the end whatever
        // Close did.
        form->Show();
        if (fromClickHandler)
            QTest::mouseClick(form->Button->Handle(), Qt::LeftButton);
        else
            form->Close();
        // With the action left alone the window goes; with caNone the close handler still runs
        // once, but the window stays up.
        QCOMPARE(form->Handle()->isVisible(), handlerSaysCaNone);
        QCOMPARE(form->closes, 1);
        // One handler at a time: the close handler ran after the click handler, not inside it.
        QCOMPARE(closesWithinClick, fromClickHandler ? 0 : -1);
    }

    void exceptionFromAHandlerIsShownOnceAndTheProgramGoesOn_data()
    {
        QTest::addColumn<Throw>("raise");
        QTest::addColumn<QString>("message");
        QTest::newRow("Exception")
            << Throw([] { throw Exception("The camera is on fire"); }) << "The camera is on fire";
        QTest::newRow("std::exception")
            << Throw([] { throw std::length_error("vector too long"); }) << "vector too long";
        // std::bad_alloc is a std::exception as well, but its what() text depends on the standard
        // library. The row expects a sentence of the toolkit's own instead.
        QTest::newRow("out of memory")
            << Throw([] { throw std::bad_alloc(); }) << "Not enough memory";
        // An int has no exception base class, so a handler for std::exception does not catch it;
        // it needs a catch for everything.
        QTest::newRow("not an exception") << Throw([] { throw 42; }) << "";
    }

    void exceptionFromAHandlerIsShownOnceAndTheProgramGoesOn()
    {
        QFETCH(Throw, raise);
        QFETCH(QString, message);
        const auto form = FormFrom(Layout());
        // ButtonClick counts before it calls the hook, so the first click sees 1 and throws, while
        // the second sees 2 and returns normally.
        form->onClick = [&] {
            if (form->clicks == 1)
                raise();
        };
        form->Show();
        ErrorBoxes boxes;

        QTest::mouseClick(form->Button->Handle(), Qt::LeftButton);
        // Comparing the whole list checks the text and also that it was shown exactly once.
        QCOMPARE(boxes.messages, QStringList{message});

        QTest::mouseClick(form->Button->Handle(), Qt::LeftButton);
        // The second click reached the handler, so the earlier exception did not stop events from
        // being delivered, and no further box came up.
        QCOMPARE(form->clicks, 2);
        QCOMPARE(boxes.messages.size(), 1);
    }

    void tickThatComesWhileAnErrorBoxIsUpIsDropped()
    {
        const auto form = FormFrom(Layout());
        form->onClick = [] { throw Exception("pressed"); };
        form->Show();
        ErrorBoxes boxes;
        // The -1 would remain if the hook for the open box did not run, and the comparison with 0
        // below would then fail.
        int ticksWhileShown = -1;
        boxes.whileShown = [&] {
            // The clock is started while the box is up. qWait keeps events running, so its ticks
            // have every chance to arrive.
            form->Clock->SetEnabled(true);
            QTest::qWait(50); // room for dozens of 1 ms ticks
            ticksWhileShown = form->ticks;
        };

        QTest::mouseClick(form->Button->Handle(), Qt::LeftButton);
        QCOMPARE(boxes.messages, QStringList{"pressed"});
        // Dropped means not handed to the form at all: ClockTimer would have counted even a tick
        // that did nothing.
        QCOMPARE(ticksWhileShown, 0);
        QTRY_VERIFY(form->ticks > 0); // ticking on once the box is gone
        form->Clock->SetEnabled(false);
    }

    // A failure that comes back on every tick would otherwise bring the box back as soon as it
    // is dismissed.
    void tickThatRaisesSwitchesItsTimerOffUntilItIsSwitchedOnAgain()
    {
        // The hook throws at every tick, so the timer has to be stopped by the toolkit; nothing in
        // the test switches it off before the checks.
        const auto form = FormFrom(Layout());
        form->onTick = [] { throw Exception("no frame today"); };
        form->Show();
        ErrorBoxes boxes;
        // Starts as true, so false can come only from the hook having read it.
        bool enabledWhileShown = true;
        boxes.whileShown = [&] { enabledWhileShown = form->Clock->GetEnabled(); };

        form->Clock->SetEnabled(true);
        QTRY_COMPARE(boxes.messages, QStringList{"no frame today"});
        // The timer must be off already while the box is shown. Switching it off afterwards would
        // be too late, as ticks could come while the box waits.
        QCOMPARE(enabledWhileShown, false);
        QTest::qWait(50); // room for dozens of 1 ms ticks
        QCOMPARE(form->ticks, 1);
        QCOMPARE(boxes.messages.size(), 1);
        // The form still reacts to other events after the failed tick.
        form->Close();
        QVERIFY(!form->Handle()->isVisible());

        // With the hook gone ClockTimer merely counts. The one failed tick is in the count
        // already, so more than 1 proves that a new one came, and the timer must then stay on.
        form->onTick = nullptr;
        form->Clock->SetEnabled(true);
        QTRY_VERIFY(form->ticks > 1);
        QCOMPARE(form->Clock->GetEnabled(), true);
        form->Clock->SetEnabled(false);
    }

    // The picture starts at 8,8, so "wider" reaches 1008 across and 108 down in a window of 320 by
    // 240: past the right edge but not the bottom. The button ends at 130 and 80, well within the
    // view, so the picture alone decides.
    void scrollBarsShowWhatReachesPastTheClientArea_data()
    {
        QTest::addColumn<QSize>("pictureSize");
        QTest::addColumn<bool>("horizontal");
        QTest::addColumn<bool>("vertical");
        QTest::newRow("fits") << QSize(300, 200) << false << false;
        QTest::newRow("wider") << QSize(1000, 100) << true << false;
        QTest::newRow("taller") << QSize(100, 1000) << false << true;
        QTest::newRow("both") << QSize(1000, 1000) << true << true;
    }

    void scrollBarsShowWhatReachesPastTheClientArea()
    {
        QFETCH(QSize, pictureSize);
        QFETCH(bool, horizontal);
        QFETCH(bool, vertical);
        const auto form = FormFrom(Layout());
        form->Show();
        QVERIFY(QTest::qWaitForWindowExposed(form->Handle()));
        const auto *scroll = form->Handle()->findChild<QScrollArea *>();
        QVERIFY(scroll);
        // The scroll area fills the window's whole inside, so its viewport is the client area,
        // less any bars that show.
        QCOMPARE(scroll->geometry(), form->Handle()->rect());
        const QScrollBar *across = scroll->horizontalScrollBar();
        const QScrollBar *down = scroll->verticalScrollBar();
        // Both bars start hidden, so those seen later come from the new picture size.
        QVERIFY(!across->isVisible() && !down->isVisible());

        form->Picture->SetWidth(pictureSize.width());
        form->Picture->SetHeight(pictureSize.height());
        // The bars may follow the new size only after some events, hence the waiting comparisons.
        QTRY_COMPARE(across->isVisible(), horizontal);
        QTRY_COMPARE(down->isVisible(), vertical);
        // A visible bar takes room from the viewport, so its size is read only once both bars have
        // settled.
        const QSize view = scroll->viewport()->size();
        // The range is what reaches past the view: the picture's offset of 8 plus its width, less
        // the view's width, or 0 if it all fits.
        QCOMPARE(across->maximum(), std::max(0, 8 + pictureSize.width() - view.width()));
        QCOMPARE(down->maximum(), std::max(0, 8 + pictureSize.height() - view.height()));
        QCOMPARE(form->Handle()->frameGeometry().size(), QSize(320, 240)); // the window stays

        // Shrinking the picture must take the bars away again, not only growing it bring them.
        form->Picture->SetWidth(100);
        form->Picture->SetHeight(100);
        QTRY_VERIFY(!across->isVisible() && !down->isVisible());
    }

    // The button is the one control that takes the focus: it has it as soon as the window opens,
    // where Space used to do nothing until Tab had moved the focus off the scroll area.
    void buttonHasTheFocusAsTheWindowOpensAndKeepsItAlone()
    {
        const auto form = FormFrom(Layout());
        form->Show();
        // Qt reports no focus widget while none of the application's windows is active, so the
        // test waits for that first.
        QVERIFY(QTest::qWaitForWindowActive(form->Handle()));
        QWidget *button = form->Button->Handle();
        QCOMPARE(QApplication::focusWidget(), button);
        // Walks through all widgets inside the window, including those of the scroll area, since
        // any of them that accepted Tab would draw the focus away.
        for (const QWidget *widget : form->Handle()->findChildren<QWidget *>())
            if (widget != button)
                QVERIFY2(!(widget->focusPolicy() & Qt::TabFocus),
                         widget->metaObject()->className());

        // With a single stop in the tab order, going forward or back must come round to the button
        // again.
        QTest::keyClick(button, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), button);
        QTest::keyClick(button, Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), button);
    }

    // Return and the keypad's Enter are different key codes, so both are tried. The last two rows
    // make sure that not just any key presses the button.
    void keyPressesTheFocusedButton_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<int>("clicks");
        QTest::newRow("Space") << int(Qt::Key_Space) << Qt::KeyboardModifiers() << 1;
        QTest::newRow("Return") << int(Qt::Key_Return) << Qt::KeyboardModifiers() << 1;
        // The real key reports the keypad modifier as well, so the event is sent with it.
        QTest::newRow("keypad Enter")
            << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier) << 1;
        QTest::newRow("Escape") << int(Qt::Key_Escape) << Qt::KeyboardModifiers() << 0;
        QTest::newRow("a letter") << int(Qt::Key_A) << Qt::KeyboardModifiers() << 0;
    }

    void keyPressesTheFocusedButton()
    {
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(int, clicks);
        const auto form = FormFrom(Layout());
        form->Show();
        QVERIFY(QTest::qWaitForWindowActive(form->Handle()));
        // Sending a key to a null widget would be an error of the test itself, so this is checked
        // first.
        QVERIFY(QApplication::focusWidget());

        // The key goes to whichever widget has the focus, not to the button directly, so the row
        // also depends on the button having it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), modifiers);
        QCOMPARE(form->clicks, clicks);
    }

    void focusedButtonLooksFocusedAsTheWindowOpens()
    {
        const auto form = FormFrom(Layout());
        form->Show();
        QVERIFY(QTest::qWaitForWindowActive(form->Handle()));
        QWidget *button = form->Button->Handle();
        // grab paints the widget into an image of its own. Nothing but the focus changes between
        // the two, so any difference in them is the focus mark.
        const QImage focused = button->grab().toImage();

        button->clearFocus();
        QVERIFY(!button->hasFocus());
        QVERIFY2(button->grab().toImage() != focused, "the focus does not show");
    }

    // What a screen reader is told: the window a frame named by its title, with the controls
    // right under it, named, and none of the widgets that hold them.
    void screenReaderSeesTheFrameAndItsNamedControlsAlone()
    {
        const auto form = FormFrom(Layout());
        form->Show();
        QVERIFY(QTest::qWaitForWindowExposed(form->Handle()));
        QAccessibleInterface *frame = QAccessible::queryAccessibleInterface(form->Handle());
        QVERIFY(frame);
        QCOMPARE(frame->role(), QAccessible::Window);
        QCOMPARE(frame->text(QAccessible::Name), "Test");
        // The picture and the button. The clock does not appear, and neither do the scroll area
        // and the widgets inside it.
        QCOMPARE(frame->childCount(), 2);

        QAccessibleInterface *picture = frame->child(0);
        QAccessibleInterface *button = frame->child(1);
        QVERIFY(picture && button);
        QCOMPARE(picture->object(), form->Picture->Handle());
        QCOMPARE(picture->role(), QAccessible::Graphic);
        // The picture's name is the Hint from its layout entry, the button's is its Caption.
        QCOMPARE(picture->text(QAccessible::Name), "Sky");
        QCOMPARE(button->role(), QAccessible::PushButton);
        QCOMPARE(button->text(QAccessible::Name), "Go");
        // Assistive programs walk the tree both ways, so parent, child and index must agree even
        // though other widgets lie between in the widget tree.
        for (QAccessibleInterface *control : {picture, button}) {
            QCOMPARE(control->parent(), frame);
            QCOMPARE(frame->indexOfChild(control), control == picture ? 0 : 1);
        }

        QAccessibleActionInterface *actions = button->actionInterface();
        QVERIFY(actions);
        QCOMPARE(actions->actionNames().value(0), QAccessibleActionInterface::pressAction());
        // The press may be carried out after doAction has returned, so the click is waited for.
        actions->doAction(QAccessibleActionInterface::pressAction());
        QTRY_COMPARE(form->clicks, 1);
    }
};

// Creates the QApplication before the test object, which the widgets made by the tests depend on.
QTEST_MAIN(FormTest)

#include "FormTest.moc"
