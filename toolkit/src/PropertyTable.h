#pragma once

// The properties that each class of the toolkit offers to layout descriptions, by name, each with
// the setter that gives a component of the class the value a layout names. The layout reader
// finds a class and applies its table; the classes define their tables beside their own code.

#include "toolkit/Component.h"
#include "toolkit/Exception.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace toolkit {

// A property's value in a layout description, read as what its setter needs. A value that is not
// what the property needs fails with an Exception that names the property and its owner.
class PropertyValue
{
public:
    virtual int Integer() const = 0;
    virtual bool Boolean() const = 0;
    virtual std::string Text() const = 0;
    virtual std::vector<std::string> Texts() const = 0;
    // A length given in pixels of the layout's design screen, in pixels of this screen.
    virtual int Pixels() const = 0;
    virtual TNotifyEvent NotifyHandler() const = 0;
    virtual TCloseEvent CloseHandler() const = 0;

    // "property 'Left' of 'Image'"
    virtual std::string Describe() const = 0;

    // "The property 'TextHeight' of 'Form1' must be positive"
    Exception Wrong(const std::string &what) const
    {
        return Exception("The " + Describe() + " " + what);
    }

    int Positive() const
    {
        const int value = Integer();
        if (value <= 0)
            throw Wrong("must be positive");
        return value;
    }

    // One of the names of a kind of value, such as a colour or a font style.
    template <class Value>
    Value Named(const std::string &name, const std::map<std::string, Value> &names,
                const std::string &kind) const
    {
        const auto found = names.find(name);
        if (found == names.end())
            throw Exception("Unknown " + kind + " '" + name + "' for the " + Describe());
        return found->second;
    }

protected:
    ~PropertyValue() = default;
};

// A class's properties as layouts name them.
struct ClassProperties {
    using Setter = std::function<void(TComponent &, const PropertyValue &)>;

    std::map<std::string, Setter> Setters;
};

// Builds a class's table from the class's own setters.
template <class Component> class PropertyTable
{
public:
    using Setter = std::function<void(Component &, const PropertyValue &)>;

    PropertyTable &Property(const std::string &Name, Setter Set)
    {
        table.Setters[Name] = [Set](TComponent &component, const PropertyValue &value) {
            Set(static_cast<Component &>(component), value);
        };
        return *this;
    }

    PropertyTable &Integer(const std::string &Name, void (Component::*Set)(int))
    {
        return Property(Name,
                        [Set](Component &c, const PropertyValue &v) { (c.*Set)(v.Integer()); });
    }

    PropertyTable &Pixels(const std::string &Name, void (Component::*Set)(int))
    {
        return Property(Name,
                        [Set](Component &c, const PropertyValue &v) { (c.*Set)(v.Pixels()); });
    }

    PropertyTable &Boolean(const std::string &Name, void (Component::*Set)(bool))
    {
        return Property(Name,
                        [Set](Component &c, const PropertyValue &v) { (c.*Set)(v.Boolean()); });
    }

    PropertyTable &Text(const std::string &Name, void (Component::*Set)(const std::string &))
    {
        return Property(Name, [Set](Component &c, const PropertyValue &v) { (c.*Set)(v.Text()); });
    }

    PropertyTable &Event(const std::string &Name, TNotifyEvent Component::*Event)
    {
        return Property(
            Name, [Event](Component &c, const PropertyValue &v) { c.*Event = v.NotifyHandler(); });
    }

    PropertyTable &Event(const std::string &Name, TCloseEvent Component::*Event)
    {
        return Property(
            Name, [Event](Component &c, const PropertyValue &v) { c.*Event = v.CloseHandler(); });
    }

    // A property that only the designer uses, checked and not kept.
    PropertyTable &DesignProperty(const std::string &Name, void (*Check)(const PropertyValue &))
    {
        return Property(Name, [Check](Component &, const PropertyValue &value) { Check(value); });
    }

    operator ClassProperties() const { return table; }

private:
    ClassProperties table;
};

// A form's place on the screen and a control's on its form, and their sizes.
template <class Control> PropertyTable<Control> PlaceProperties()
{
    return PropertyTable<Control>()
        .Pixels("Left", &Control::SetLeft)
        .Pixels("Top", &Control::SetTop)
        .Pixels("Width", &Control::SetWidth)
        .Pixels("Height", &Control::SetHeight);
}

// A control's place and size, and the properties every control has.
template <class Control> PropertyTable<Control> ControlProperties()
{
    return PlaceProperties<Control>().Text("Hint", &Control::SetHint);
}

// Each defined beside its class.
ClassProperties FormProperties();
ClassProperties ButtonProperties();
ClassProperties TimerProperties();

} // namespace toolkit
