#include "toolkit/Application.h"

#include "Dispatch.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QImageReader>
#include <QMessageBox>
#include <QPixmap>

TApplication *Application = nullptr;

namespace {
const char *const IconResource = ":/MAINICON";
}

TApplication::TApplication()
    : TComponent(nullptr),
      EarlierErrorReport(toolkit::SetErrorReport([this](const Exception &E) { ShowException(&E); }))
{}

TApplication::~TApplication()
{
    DestroyComponents();
    toolkit::SetErrorReport(std::move(EarlierErrorReport));
}

void TApplication::Initialize()
{
    // Only the main form's closing ends the loop; an error box closing must not.
    QApplication::setQuitOnLastWindowClosed(false);
    // Read as what it is: left to guess, Qt would load every image format plugin it has, libjpeg
    // among them, and the MIME database, before the window could show. Even told the format, it
    // asks each plugin to try the data unless told not to guess.
    if (QFile::exists(IconResource)) {
        QImageReader icon(IconResource, "xpm");
        icon.setAutoDetectImageFormat(false);
        QApplication::setWindowIcon(QPixmap::fromImageReader(&icon));
    }
}

void TApplication::Run()
{
    if (!MainForm)
        return;
    MainForm->Show();
    QApplication::exec();
}

void TApplication::SetMainForm(TForm *Form)
{
    MainForm = Form;
    Form->Closed = [] { QCoreApplication::exit(0); };
}

void TApplication::ShowException(const Exception *E)
{
    QMessageBox box(QMessageBox::Critical, QApplication::applicationDisplayName(),
                    QString::fromStdString(E ? E->Message() : std::string()), QMessageBox::Ok);
    box.exec();
}
