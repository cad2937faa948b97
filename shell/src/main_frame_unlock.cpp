// The frame's side of encrypted backups: a click on a locked device shows
// its password field (or why it cannot be read), and a device unlocked is
// read again with its keys, its first graph drawn.
#include "catalogue/device_directory.h"
#include "gdiplus_plugin/gdiplus.h"
#include "shell/catalogue_tree_widget.h"
#include "shell/graph_display.h"
#include "shell/main_frame.h"
#include "shell/unlock_pane.h"

namespace Dendrix
{

void CMainFrame::CreateUnlockPane(QWidget* pane)
{
    m_unlockPane = new UnlockPane(m_view, pane);
    connect(m_unlockPane, &UnlockPane::Unlocked, this, &CMainFrame::OnDeviceUnlocked);
    // A graph selected, or the asked-for device gone or no longer locked
    // after a refresh: the field goes and the view comes back.
    connect(m_tree, &QTreeWidget::itemSelectionChanged, m_unlockPane, [this] {
        if (m_tree->SelectedGraph() != nullptr)
            m_unlockPane->Withdraw();
    });
    connect(this, &CMainFrame::CatalogueRefreshed, m_unlockPane, [this] {
        for (int i = 0; m_unlockPane->IsOffered() && i < m_tree->topLevelItemCount(); ++i) {
            const DeviceDirectory* device = m_tree->EncryptedDevice(m_tree->topLevelItem(i));
            if (device != nullptr && device->Path() == m_unlockPane->Folder())
                return;
        }
        if (m_unlockPane->IsOffered())
            m_unlockPane->Withdraw();
    });
}

const BackupKeyring* CMainFrame::Keyring() const
{
    return m_unlockPane != nullptr ? &m_unlockPane->Keyring() : nullptr;
}

// The device is not selected; a graph selected elsewhere is let go, so that
// neither the field nor an explanation is taken for that graph's.
void CMainFrame::OnItemClicked(QTreeWidgetItem* item)
{
    const DeviceDirectory* device = m_tree->EncryptedDevice(item);
    if (device == nullptr)
        return;
    m_explainedDevice = device->GetKey();
    if (m_tree->SelectedGraph() != nullptr)
        m_tree->clearSelection(); // the selection change shows the explanation
    else
        m_display->Show(nullptr);
    if (device->Problem().empty())
        m_unlockPane->Offer(*device);
    else
        m_unlockPane->Withdraw();
}

QString CMainFrame::EncryptedDeviceMessage() const
{
    for (int i = 0; !m_explainedDevice.empty() && i < m_tree->topLevelItemCount(); ++i) {
        const DeviceDirectory* device = m_tree->EncryptedDevice(m_tree->topLevelItem(i));
        if (device == nullptr || m_explainedDevice != device->GetKey())
            continue;
        QString name = QString::fromUtf16(device->GetDisplayName());
        name = name.isEmpty() ? QStringLiteral("This device") : name;
        if (device->Problem().empty())
            return QStringLiteral("%1 is an encrypted backup: enter its password to unlock it.")
                .arg(name);
        return QStringLiteral(
                   "%1 is an encrypted backup that Dendrix cannot read: %2.\n\nTo see its "
                   "graphs, make an unencrypted backup: turn off \"Encrypt local backup\" for "
                   "this device in the backup software, or run \"idevicebackup2 encryption off "
                   "PASSWORD\" with the device connected, then back it up again.")
            .arg(name, QString::fromStdString(device->Problem()));
    }
    return {};
}

void CMainFrame::OnDeviceUnlocked(const std::filesystem::path& folder)
{
    m_explainedDevice.clear();
    RefreshCatalogue();
    // Its graphs appear under it; the first is drawn, as a click would.
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = m_tree->topLevelItem(i);
        const auto* device = dynamic_cast<const DeviceDirectory*>(m_tree->PayloadOf(item));
        if (device == nullptr || device->Path() != folder)
            continue;
        item->setExpanded(true);
        if (item->childCount() > 0)
            m_tree->setCurrentItem(item->child(0));
        else
            m_display->Show(nullptr);
        return;
    }
}

} // namespace Dendrix
