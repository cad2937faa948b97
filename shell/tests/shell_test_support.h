// Shared helpers of the window tests: a backup root written by the fixture
// generator (plistlib), the frame over it, and driving modal dialogs.
#pragma once

#include "pinned_fonts.h"
#include "shell/catalogue_tree_widget.h"
#include "shell/main_frame.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <QTransform>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace ShellTest
{

// A graph wider than any pane in the tests, but not tall.
inline const char* const kWideGraph =
    "digraph wide { rankdir=LR; node [shape=box];"
    " a -> b -> c -> d -> e -> f -> g -> h -> i -> j -> k -> l -> m -> n -> o -> p; }";
inline const char* const kSmallGraph = "digraph small { a -> b; }";
inline const char* const kBrokenGraph = "digraph broken { a -> ; }";

// A graph whose "dot" layout takes many seconds.
inline std::string SlowGraph()
{
    std::string text = "digraph slow {\n";
    unsigned state = 12345;
    for (int i = 0; i < 300; ++i)
        for (int e = 0; e < 2; ++e) {
            state = state * 1103515245u + 12345u;
            text += "n" + std::to_string(i) + " -> n" +
                    std::to_string(((state >> 16) & 0x7fff) % 300) + ";\n";
        }
    return text + "}\n";
}

class BackupRoot
{
public:
    BackupRoot()
    {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "dendrix-shell-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~BackupRoot()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    BackupRoot(const BackupRoot&) = delete;
    BackupRoot& operator=(const BackupRoot&) = delete;
    const std::filesystem::path& Path() const { return m_path; }

    // Writes devices with the generator from a JSON spec.
    void Write(const std::string& json) const
    {
        const std::string command = std::string("python3 ") + DENDRIX_MAKE_BACKUP + " '" +
                                    m_path.string() + "' --spec -";
        std::FILE* pipe = ::popen(command.c_str(), "w");
        ASSERT_NE(pipe, nullptr);
        std::fputs(json.c_str(), pipe);
        ASSERT_EQ(::pclose(pipe), 0) << json;
    }

private:
    std::filesystem::path m_path;
};

// JSON for one graph entry of the generator.
inline std::string Graph(const std::string& name, const std::string& dot,
                         const std::string& record = "mdinfo")
{
    std::string escaped;
    for (char c : dot)
        escaped += c == '"' ? std::string("\\\"") : std::string(1, c);
    return "{\"entry\": \"" + name + "\", \"path\": \"Documents/Graphs/" + name +
           ".gv\", \"record\": \"" + record + "\", \"contents\": \"" + escaped + "\"}";
}

// The standard backup of these tests: Phone A with small, wide and broken
// graphs, Phone B with one small graph.
inline std::string StandardSpec()
{
    return "{\"devices\": ["
           "{\"folder\": \"a-device\", \"display_name\": \"Phone A\", \"entries\": [" +
           Graph("small", kSmallGraph) + ", " + Graph("wide", kWideGraph, "mdbackup") + ", " +
           Graph("broken", kBrokenGraph) + "]}, " +
           "{\"folder\": \"b-device\", \"display_name\": \"Phone B\", \"entries\": [" +
           Graph("beta", kSmallGraph) + "]}]}";
}

// The frame over `root`, shown at 1000 by 700 and made the active window;
// null (with a failure) when it never gets exposed.
inline std::unique_ptr<Dendrix::CMainFrame> ShownFrame(const std::filesystem::path& root)
{
    auto frame = std::make_unique<Dendrix::CMainFrame>(root);
    frame->resize(1000, 700);
    frame->show();
    if (!QTest::qWaitForWindowExposed(frame.get())) {
        ADD_FAILURE() << "the frame was never exposed";
        return nullptr;
    }
    QApplication::setActiveWindow(frame.get());
    return frame;
}

// The view's mapping of the picture as a paint draws it on a surface of
// `ratio` device pixels to a pixel: its origin moved onto a whole device
// pixel (the view keeps lines from straddling two).
inline QTransform OnWholeDevicePixels(QTransform transform, double ratio)
{
    transform.setMatrix(transform.m11(), 0, 0, 0, transform.m22(), 0,
                        std::round(transform.dx() * ratio) / ratio,
                        std::round(transform.dy() * ratio) / ratio, 1);
    return transform;
}

inline QTreeWidgetItem* FindItem(Dendrix::CatalogueTreeWidget* tree, const QString& text)
{
    const QList<QTreeWidgetItem*> found =
        tree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.front();
}

inline QString SelectedText(Dendrix::CatalogueTreeWidget* tree)
{
    const QList<QTreeWidgetItem*> selected = tree->selectedItems();
    return selected.isEmpty() ? QString() : selected.front()->text(0);
}

// Runs `step` on the modal widget of type T once it is up, polling from the
// event loop the modal dialog runs; after `timeoutMs` every modal widget is
// closed so that a test never hangs, and the step is recorded as missed.
template <class T>
void WhenModal(std::function<void(T*)> step, bool* ran, int timeoutMs = 5000)
{
    auto* timer = new QTimer;
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    *ran = false;
    QObject::connect(timer, &QTimer::timeout, [timer, clock, step, ran, timeoutMs] {
        if (auto* modal = qobject_cast<T*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            *ran = true;
            step(modal);
        } else if (clock->elapsed() > timeoutMs) {
            timer->stop();
            timer->deleteLater();
            while (QWidget* other = QApplication::activeModalWidget())
                other->close();
        }
    });
    timer->start(10);
}

// Picks the export type with `extension` (".png") in the dialog's type box
// as a user would, with the keyboard.
inline void ChooseType(QFileDialog* dialog, const QString& extension)
{
    auto* combo = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    ASSERT_NE(combo, nullptr);
    int filterIndex = 1;
    while (filterIndex < 20 && Dendrix::CExportFileDialog::ExtensionOf(filterIndex) != extension)
        ++filterIndex;
    ASSERT_LT(filterIndex, 20) << extension.toStdString();
    combo->setFocus();
    while (combo->currentIndex() + 1 < filterIndex)
        QTest::keyClick(combo, Qt::Key_Down);
    while (combo->currentIndex() + 1 > filterIndex)
        QTest::keyClick(combo, Qt::Key_Up);
}

} // namespace ShellTest
