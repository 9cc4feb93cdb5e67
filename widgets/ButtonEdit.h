#pragma once
// A one-line edit with a "..." button at its right end, for a value the user
// may also pick in a dialog (a file name). Focus goes to the edit; the
// button is reached with Tab.
//
// Main thread only.
#include <QWidget>

class QLineEdit;
class QToolButton;

namespace widgets {

class TButtonEdit : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged USER true)
public:
    explicit TButtonEdit(QWidget *parent = nullptr);

    QString text() const;
    void setText(const QString &value);
    QLineEdit *Edit() const { return FEdit; }
    QToolButton *Button() const { return FButton; }

signals:
    void textChanged(const QString &text);
    void returnPressed();
    void ButtonClicked();

private:
    QLineEdit *FEdit;
    QToolButton *FButton;
};

} // namespace widgets
