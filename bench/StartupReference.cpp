// The least a window like the viewer's costs to start: a plain Qt Widgets program that makes the
// same window from the same layout description (app/Unit1.json): its title, size and place, the
// picture area and the start button with its caption; no camera, no toolkit. scripts/startup
// times the viewer against it.
#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QWidget>

namespace {

QRect Place(const QJsonObject &properties)
{
    return QRect(properties["Left"].toInt(), properties["Top"].toInt(), properties["Width"].toInt(),
                 properties["Height"].toInt());
}

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    QFile file(":/layouts/Unit1.json");
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    const QJsonObject form = QJsonDocument::fromJson(file.readAll()).object();
    const QJsonObject properties = form["properties"].toObject();
    QWidget window;
    window.setWindowTitle(properties["Caption"].toString());
    window.setGeometry(Place(properties));
    for (const QJsonValue &value : form["controls"].toArray()) {
        const QJsonObject control = value.toObject();
        const QJsonObject controlProperties = control["properties"].toObject();
        if (control["class"] == "TButton") {
            auto *button = new QPushButton(controlProperties["Caption"].toString(), &window);
            button->setGeometry(Place(controlProperties));
        } else if (control["class"] == "TImage") {
            auto *picture = new QWidget(&window);
            picture->setGeometry(Place(controlProperties));
        }
    }
    window.show();
    return application.exec();
}
