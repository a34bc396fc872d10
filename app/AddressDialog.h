// The small dialog that sets one camera: its address, user name and password.
// A password typed inside the address moves to the password field as soon as
// the address field is left, so it is never kept in (or shown with) the address.
#pragma once

#include <QDialog>

#include <string>

class QLabel;
class QLineEdit;

class TAddressDialog : public QDialog
{
    Q_OBJECT

  public:
    // Title: "Cam 1" or "Cam 2". Note: one line under the fields (where the
    // password is kept).
    TAddressDialog(QWidget* Parent, const QString& Title, const QString& Note);

    void SetValues(const std::string& Address, const std::string& User, const std::string& Password);
    std::string Address() const;
    std::string User() const;
    std::string Password() const;
    // Puts the focus on the password field (asked for on a button's press).
    void AskForPassword();

    // Moves credentials out of the address field, checks the address and closes
    // the dialog as accepted; false, with the cause under the fields, when the
    // address cannot be played.
    bool TryAccept();
    void accept() override { TryAccept(); }

    QLineEdit* AddressEdit() const { return FAddress; }
    QLineEdit* UserEdit() const { return FUser; }
    QLineEdit* PasswordEdit() const { return FPassword; }
    QString ProblemText() const;

  private:
    // False with the cause shown when the address cannot be split.
    bool MoveCredentials();

    QLineEdit* FAddress;
    QLineEdit* FUser;
    QLineEdit* FPassword;
    QLabel* FNote;
    QLabel* FProblem;
};
