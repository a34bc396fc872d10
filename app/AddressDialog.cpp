/*
 * Builds a small form that edits one camera's address and login, and closes as accepted once the
 * address passes its checks. Leaving the address field, filling the form from code and pressing OK
 * all go through MoveCredentials, which takes a login out of the address and puts it in the other
 * two fields. The widgets are the only state: the getters read them, and a failure shows as text
 * in the problem label.
 */
#include "AddressDialog.h"

#include "CameraSettings.h"
#include "LocalAddress.h"

#include "lx/net/LxAddress.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

TAddressDialog::TAddressDialog(QWidget* Parent, const QString& Title, const QString& Note)
    : QDialog(Parent), FAddress(new QLineEdit(this)), FUser(new QLineEdit(this)),
      FPassword(new QLineEdit(this)), FNote(new QLabel(Note, this)), FProblem(new QLabel(this))
{
    setWindowTitle(Title + " address");
    FAddress->setObjectName("address");
    FUser->setObjectName("user");
    FPassword->setObjectName("password");
    FAddress->setPlaceholderText("rtsp://, http://, rtmp://, lx://, file:, desktop: or v4l2:");
    FAddress->setMinimumWidth(380);
    FPassword->setEchoMode(QLineEdit::Password);
    FNote->setWordWrap(true);
    FProblem->setWordWrap(true);
    FProblem->setObjectName("problem");

    auto* form = new QFormLayout;
    form->addRow("&Address:", FAddress);
    form->addRow("&User name:", FUser);
    form->addRow("&Password:", FPassword);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // OK reaches the override of accept, which runs TryAccept, so a refused address leaves the
    // dialog open.
    connect(buttons, &QDialogButtonBox::accepted, this, &TAddressDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &TAddressDialog::reject);
    connect(FAddress, &QLineEdit::editingFinished, this, [this] { MoveCredentials(); });

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(FNote);
    layout->addWidget(FProblem);
    layout->addWidget(buttons);
}

void TAddressDialog::SetValues(const std::string& Address, const std::string& User,
                               const std::string& Password)
{
    FAddress->setText(QString::fromStdString(Address));
    FUser->setText(QString::fromStdString(User));
    FPassword->setText(QString::fromStdString(Password));
    // Text set from code does not emit editingFinished, so the split is run here. It comes after
    // the other two fields are filled, so a login inside the address wins over the arguments.
    MoveCredentials();
    // What is typed first replaces the address instead of joining it.
    FAddress->selectAll();
}

std::string TAddressDialog::Address() const
{
    return FAddress->text().trimmed().toStdString();
}

std::string TAddressDialog::User() const
{
    return FUser->text().toStdString();
}

std::string TAddressDialog::Password() const
{
    return FPassword->text().toStdString();
}

void TAddressDialog::AskForPassword()
{
    FPassword->setFocus();
}

QString TAddressDialog::ProblemText() const
{
    return FProblem->text();
}

bool TAddressDialog::MoveCredentials()
{
    TCameraEntry entry;
    std::string password, error;
    if (!SplitCameraAddress(Address(), entry, password, error)) {
        FProblem->setText(QString::fromStdString(MaskAddressesInText(error)));
        return false;
    }
    FProblem->clear();
    // Nothing was taken out, so the field and the typed login stay as they are.
    if (entry.Address == Address()) return true;
    FAddress->setText(QString::fromStdString(entry.Address));
    // A part missing from the address keeps what its field holds.
    if (!entry.User.empty()) FUser->setText(QString::fromStdString(entry.User));
    if (!password.empty()) FPassword->setText(QString::fromStdString(password));
    return true;
}

bool TAddressDialog::TryAccept()
{
    if (!MoveCredentials()) return false;
    std::string error;
    if (Address().empty())
        error = "an address is needed";
    else
        CheckNetworkAddress(Address(), error);
    if (!error.empty()) {
        FProblem->setText(QString::fromStdString(MaskAddressesInText(error)));
        return false;
    }
    // The base class is named because this class's accept calls TryAccept and would recurse
    // without end.
    QDialog::accept();
    return true;
}
