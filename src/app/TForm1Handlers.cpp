#include "app/TForm1.h"

void TForm1::FormCreate() { }
void TForm1::FormActivate() { }
void TForm1::Timer2Timer() { }
void TForm1::TrayIcon2DblClick() { }
void TForm1::RadioGroup1Click() { }
void TForm1::RadioGroup2Click() { }
void TForm1::RadioGroup3Click() { }
void TForm1::RadioGroup4Click() { }
void TForm1::RadioGroup5Click() { }
void TForm1::Block1Button1Click() { }
void TForm1::Block2Button1Click() { }
void TForm1::Block3Button1Click() { }
void TForm1::Block4Button1Click() { }
void TForm1::Block5Button1Click() { }
void TForm1::Button8Click() { }
void TForm1::Button9Click() { }
void TForm1::Button10Click() { }
void TForm1::Button4Click() { }
void TForm1::Button6Click() { }
void TForm1::Button7Click() { }
void TForm1::Label4Click() { }
void TForm1::Label5Click() { }
void TForm1::Button2Click() { }
void TForm1::Button5Click() { }
void TForm1::Button3Click() { }
void TForm1::ShowBlockState(int) { }
void TForm1::chooseFolderInto(QLineEdit *) { }
void TForm1::chooseReservationFile(int, QLineEdit *) { }
void TForm1::readReservationFile(const QString &, int) { }
void TForm1::hideToNotificationArea() { }
std::optional<QString> TForm1::executeOpenDialog()
{
    return std::nullopt;
}
