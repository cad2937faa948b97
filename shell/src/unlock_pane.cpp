// UnlockPane: the password field, the derivation on a thread of its own, and
// what the user is told while it runs and after.
#include "shell/unlock_pane.h"

#include "catalogue/device_directory.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <initializer_list>
#include <string.h>

namespace Dendrix
{

UnlockPane::UnlockPane(QWidget* covered, QWidget* parent) : QWidget(parent), m_covered(covered)
{
    setObjectName(QStringLiteral("unlockPane"));
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("unlockTitle"));
    m_title->setWordWrap(true);
    auto* prompt = new QLabel(
        QStringLiteral("Enter the password of this backup (the one chosen when its encryption "
                       "was turned on, not the phone's passcode) to show its graphs."),
        this);
    prompt->setWordWrap(true);
    m_password = new QLineEdit(this);
    m_password->setObjectName(QStringLiteral("unlockPassword"));
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setPlaceholderText(QStringLiteral("Backup password"));
    m_unlockButton = new QPushButton(QStringLiteral("Unlock"), this);
    m_unlockButton->setObjectName(QStringLiteral("unlockButton"));
    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("unlockError"));
    m_error->setStyleSheet(QStringLiteral("color: #b00020;"));
    m_error->setWordWrap(true);

    m_progressRow = new QWidget(this);
    m_progress = new QLabel(m_progressRow);
    m_progress->setObjectName(QStringLiteral("unlockProgress"));
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), m_progressRow);
    cancel->setObjectName(QStringLiteral("unlockCancel"));
    auto* progressLayout = new QHBoxLayout(m_progressRow);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    progressLayout->addWidget(m_progress, 1);
    progressLayout->addWidget(cancel);
    m_progressRow->hide();

    auto* field = new QHBoxLayout;
    field->addWidget(m_password, 1);
    field->addWidget(m_unlockButton);
    auto* column = new QVBoxLayout(this);
    column->addStretch(1);
    column->addWidget(m_title);
    column->addWidget(prompt);
    column->addLayout(field);
    column->addWidget(m_error);
    column->addWidget(m_progressRow);
    column->addStretch(2);
    column->setContentsMargins(48, 24, 48, 24);

    m_ticker = new QTimer(this);
    m_ticker->setInterval(1000);
    connect(m_ticker, &QTimer::timeout, this, &UnlockPane::ShowProgress);
    connect(m_password, &QLineEdit::returnPressed, this, &UnlockPane::StartUnlock);
    connect(m_unlockButton, &QPushButton::clicked, this, &UnlockPane::StartUnlock);
    connect(cancel, &QPushButton::clicked, this, &UnlockPane::CancelUnlock);
    // Escape cancels (or closes the pane) before any window shortcut sees it.
    for (QWidget* child : std::initializer_list<QWidget*>{this, m_password, m_unlockButton, cancel})
        child->installEventFilter(this);
    hide();
}

// Joins every thread StartUnlock has started, cancelled ones included, because each one captures
// this and posts its result back to the pane. The threads stay in m_threads until this point.
UnlockPane::~UnlockPane()
{
    // A derivation runs for seconds at most; its result goes nowhere now.
    for (std::thread& thread : m_threads)
        thread.join();
}

// Offering the folder that is already showing does nothing, so a typed password and a running
// attempt survive. Any other offer first cancels the attempt, so Finished drops its late result,
// then resets the fields and takes the covered widget's place.
void UnlockPane::Offer(const DeviceDirectory& device)
{
    if (m_offered && m_folder == device.Path() && isVisible())
        return;
    CancelUnlock();
    m_folder = device.Path();
    // A device with no display name is called "This device" in the title and in the progress text.
    m_name = QString::fromUtf16(device.GetDisplayName());
    if (m_name.isEmpty())
        m_name = QStringLiteral("This device");
    m_title->setText(QStringLiteral("%1 is an encrypted backup.").arg(m_name));
    m_password->clear();
    m_error->clear();
    m_offered = true;
    m_covered->hide();
    show();
    m_password->setFocus(Qt::OtherFocusReason);
}

// Cancels and clears the field before the covered widget comes back, so nothing typed stays behind
// in the hidden pane.
void UnlockPane::Withdraw()
{
    CancelUnlock();
    m_password->clear();
    m_offered = false;
    hide();
    m_covered->show();
}

void UnlockPane::StartUnlock()
{
    // Ignored when nothing is offered, while an attempt runs (m_unlocking is not 0), or when the
    // field is empty.
    if (!m_offered || m_unlocking != 0 || m_password->text().isEmpty())
        return;
    // The password leaves the field as UTF-8 bytes owned by the thread,
    // which wipes them; the field keeps it for another try.
    QByteArray utf8 = m_password->text().toUtf8();
    auto password = std::make_shared<std::vector<std::uint8_t>>(utf8.begin(), utf8.end());
    ::explicit_bzero(utf8.data(), static_cast<std::size_t>(utf8.size()));
    // Each attempt gets a new nonzero number, and m_unlocking holds the one awaited (0 means
    // none). For example, attempt 1 is cancelled and attempt 2 is started; the late result of 1 no
    // longer matches and Finished drops it.
    m_unlocking = ++m_attempts;
    m_error->clear();
    m_password->setEnabled(false);
    m_unlockButton->setEnabled(false);
    m_started.start();
    ShowProgress();
    m_progressRow->show();
    m_ticker->start();
    // The field and Unlock are disabled, so focus goes to Cancel. findChild takes the first push
    // button of the row, and Cancel is the only one there.
    m_progressRow->findChild<QPushButton*>()->setFocus(Qt::OtherFocusReason);
    // The thread keeps its own copies of the attempt number and the folder, so a later Offer
    // cannot change what it reports. TryPassword runs off the GUI thread, and the queued call
    // makes Finished run on the pane's thread.
    m_threads.emplace_back([this, attempt = m_unlocking, folder = m_folder, password] {
        auto result = std::make_shared<UnlockAttempt>(TryPassword(folder, *password));
        ::explicit_bzero(password->data(), password->size());
        QMetaObject::invokeMethod(
            this, [this, attempt, result] { Finished(attempt, *result); }, Qt::QueuedConnection);
    });
}

// Does not stop the thread. It only forgets the awaited attempt, so its result is ignored, and
// gives back the field, the Unlock button and the focus. Nothing happens when no attempt runs.
void UnlockPane::CancelUnlock()
{
    if (m_unlocking == 0)
        return;
    m_unlocking = 0;
    m_ticker->stop();
    m_progressRow->hide();
    m_password->setEnabled(true);
    m_unlockButton->setEnabled(true);
    m_password->setFocus(Qt::OtherFocusReason);
}

// CancelUnlock runs first in every case, so the controls are enabled again. On success the keyring
// keeps the result, the pane withdraws and Unlocked names the folder. On failure the error is
// shown and the password is selected, so typing replaces it.
void UnlockPane::Finished(quint64 attempt, const UnlockAttempt& result)
{
    if (attempt != m_unlocking)
        return; // cancelled, or for a device no longer asked for
    CancelUnlock();
    switch (result.result) {
    case UnlockAttempt::Result::Unlocked:
        m_keyring.Keep(result);
        Withdraw();
        emit Unlocked(result.folder);
        return;
    case UnlockAttempt::Result::WrongPassword:
        m_error->setText(QStringLiteral("Wrong password"));
        break;
    case UnlockAttempt::Result::Unreadable:
        m_error->setText(QStringLiteral("This backup cannot be read: %1")
                             .arg(QString::fromStdString(result.why)));
        break;
    }
    m_password->selectAll();
}

void UnlockPane::ShowProgress()
{
    // Shows whole seconds since the attempt started, and 0 before any start. For example, 2500 ms
    // shows "2 s".
    const qint64 seconds = m_started.isValid() ? m_started.elapsed() / 1000 : 0;
    m_progress->setText(QStringLiteral("Unlocking %1... %2 s").arg(m_name).arg(seconds));
}

// Handles Escape only while the pane is offered. Accepting the ShortcutOverride but returning
// false keeps window shortcuts from taking the key and lets it arrive again as a KeyPress. The
// KeyPress cancels a running attempt, or else withdraws the pane, and is consumed.
bool UnlockPane::eventFilter(QObject* watched, QEvent* event)
{
    const bool key = event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride;
    if (key && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && m_offered) {
        if (event->type() == QEvent::KeyPress) {
            if (m_unlocking != 0)
                CancelUnlock();
            else
                Withdraw();
        }
        event->accept();
        return event->type() == QEvent::KeyPress;
    }
    return QWidget::eventFilter(watched, event);
}

// Runs the event loop in slices of at most 50 ms, so the queued Finished can arrive. Returns true
// once no attempt is awaited, or false when timeoutMs passes first.
bool UnlockPane::WaitUntilIdle(int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    while (m_unlocking != 0 && waited.elapsed() < timeoutMs)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    return m_unlocking == 0;
}

} // namespace Dendrix
