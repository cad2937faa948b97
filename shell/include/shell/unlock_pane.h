// The password field of a locked encrypted device, shown in place of the
// view: the key derivation runs off the UI thread, says how long it has
// taken, can be cancelled, and keeps the keys it gives for the rest of the
// run (nothing of them reaches a disk).
#pragma once

#include "catalogue/backup_keys.h"

#include <QElapsedTimer>
#include <QWidget>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace Dendrix
{

class DeviceDirectory;

class UnlockPane : public QWidget
{
    Q_OBJECT
public:
    // `covered` (the view) is hidden while the pane shows, in its place.
    UnlockPane(QWidget* covered, QWidget* parent);
    ~UnlockPane() override;

    // Asks for the password of a locked device, the field focused.
    void Offer(const DeviceDirectory& device);
    // Hides the pane (showing the view again), cancelling an unlocking.
    void Withdraw();
    // The device asked for (its folder), while the pane shows.
    const std::filesystem::path& Folder() const { return m_folder; }
    bool IsOffered() const { return m_offered; }
    bool IsUnlocking() const { return m_unlocking != 0; }
    // The keys of every device unlocked so far, for the catalogue refresh.
    const BackupKeyring& Keyring() const { return m_keyring; }

    // Waits (dispatching events) until no unlocking runs; false on timeout.
    bool WaitUntilIdle(int timeoutMs);

signals:
    // The device's keys are in the keyring; the tree should be read again.
    void Unlocked(const std::filesystem::path& folder);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void StartUnlock();
    void CancelUnlock();
    void Finished(quint64 attempt, const UnlockAttempt& result);
    void ShowProgress();

    QWidget* m_covered;
    QLabel* m_title = nullptr;
    QLineEdit* m_password = nullptr;
    QPushButton* m_unlockButton = nullptr;
    QLabel* m_error = nullptr;
    QWidget* m_progressRow = nullptr;
    QLabel* m_progress = nullptr;
    QTimer* m_ticker = nullptr;
    QElapsedTimer m_started;

    std::filesystem::path m_folder;
    QString m_name;
    bool m_offered = false;
    // The running attempt's number (0: none); a result of any other is
    // dropped, which is how Cancel works without waiting for it.
    quint64 m_unlocking = 0;
    quint64 m_attempts = 0;
    std::vector<std::thread> m_threads;
    BackupKeyring m_keyring;
};

} // namespace Dendrix
