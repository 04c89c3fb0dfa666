#include "Accessibility.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QVariant>
#include <QWidget>

namespace {

// The marks, as dynamic properties of the widgets: the client area of a form's window, and the
// role of a control.
constexpr const char *ClientArea = "toolkitClientArea";
constexpr const char *ControlRole = "toolkitControlRole";

QWidget *ClientOf(const QWidget *window)
{
    return qobject_cast<QWidget *>(window->property(ClientArea).value<QObject *>());
}

// The controls on a form, in the order they were made.
QList<QWidget *> Controls(const QWidget *window)
{
    const QWidget *client = ClientOf(window);
    return client ? client->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)
                  : QList<QWidget *>();
}

class FormAccessible : public QAccessibleWidget
{
public:
    explicit FormAccessible(QWidget *window) : QAccessibleWidget(window, QAccessible::Window) {}

    int childCount() const override { return int(Controls(widget()).size()); }

    QAccessibleInterface *child(int index) const override
    {
        const QList<QWidget *> controls = Controls(widget());
        if (index < 0 || index >= controls.size())
            return nullptr;
        return QAccessible::queryAccessibleInterface(controls[index]);
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        if (!child)
            return -1;
        return int(Controls(widget()).indexOf(qobject_cast<QWidget *>(child->object())));
    }
};

class ControlAccessible : public QAccessibleWidget
{
public:
    ControlAccessible(QWidget *widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

    // The form's window, past the widgets that hold the control; a control made without a form
    // is a window of its own.
    QAccessibleInterface *parent() const override
    {
        QWidget *window = widget()->window();
        if (window == widget() || !ClientOf(window))
            return QAccessibleWidget::parent();
        return QAccessible::queryAccessibleInterface(window);
    }

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Name) {
            if (const auto *button = Button())
                return button->text();
            return widget()->accessibleDescription();
        }
        return QAccessibleWidget::text(kind);
    }

    // A button is pressed first of all: the first action is the one a reader offers.
    QStringList actionNames() const override
    {
        QStringList names = QAccessibleWidget::actionNames();
        if (Button())
            names.prepend(pressAction());
        return names;
    }

    void doAction(const QString &name) override
    {
        // Pressed as a click would, once the reader's request has been answered.
        if (QAbstractButton *button = Button(); button && name == pressAction()) {
            if (button->isEnabled())
                button->animateClick();
            return;
        }
        QAccessibleWidget::doAction(name);
    }

private:
    QAbstractButton *Button() const
    {
        return role() == QAccessible::PushButton ? qobject_cast<QAbstractButton *>(widget())
                                                 : nullptr;
    }
};

QAccessibleInterface *ToolkitAccessible(const QString &, QObject *object)
{
    auto *widget = qobject_cast<QWidget *>(object);
    if (!widget)
        return nullptr;
    if (widget->isWindow() && ClientOf(widget))
        return new FormAccessible(widget);
    const QVariant role = widget->property(ControlRole);
    if (role.isValid())
        return new ControlAccessible(widget, QAccessible::Role(role.toInt()));
    return nullptr;
}

// Once, before the first widget it serves is asked about.
void InstallFactory()
{
    static const bool installed = [] {
        QAccessible::installFactory(ToolkitAccessible);
        return true;
    }();
    (void)installed;
}

} // namespace

void toolkit::ExposeForm(QWidget *window, QWidget *client)
{
    InstallFactory();
    window->setProperty(ClientArea, QVariant::fromValue(static_cast<QObject *>(client)));
}

void toolkit::ExposeControl(QWidget *widget, QAccessible::Role role)
{
    InstallFactory();
    widget->setProperty(ControlRole, int(role));
}
