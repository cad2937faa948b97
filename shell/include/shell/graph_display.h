// What the window shows for the graph selected in the tree: the graph's
// layout job, then its picture or the reason there is none, Graphviz's
// messages about it, the status line's facts and the find bar's picture.
#pragma once

#include "shell/dendrix_view.h"
#include "shell/graph_messages_bar.h"

#include <QObject>
#include <QString>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace Gdiplus
{
class Metafile;
}

namespace Dendrix
{

class FindBar;
class GraphFile;
class GraphStatusLine;
class LayoutRunner;
namespace Layout
{
struct JobResult;
}

class GraphDisplay : public QObject
{
    Q_OBJECT
public:
    // The panes it fills; none is owned.
    struct Panes
    {
        CDendrixView* view = nullptr;
        GraphMessagesBar* messages = nullptr;
        GraphStatusLine* status = nullptr;
        FindBar* finder = nullptr;
    };

    // Pictures are laid out by `layouts`; `idleMessage` is what the view
    // says while no graph is shown.
    GraphDisplay(LayoutRunner& layouts, Panes panes, std::function<QString()> idleMessage,
                 QObject* parent = nullptr);

    // Shows `graph`, or with none the idle message. A graph's layout starts
    // and this returns at once; the picture follows. The same text already on
    // its way or on show is not laid out again (a refresh that reselects an
    // unchanged graph keeps its picture, zoom and place); a changed text of
    // the graph on show opens where the view stood.
    void Show(const GraphFile* graph);
    // The graph on show is gone from the backup: the view says so, naming it.
    void ShowVanished(const QString& name);
    // Whether the view says so (until the next Show).
    bool ShowsVanished() const { return m_vanished; }
    // True while the shown graph's picture is being laid out.
    bool IsLayingOut() const { return m_job != 0; }
    // Stops that layout; the view says it was cancelled.
    void Cancel();

signals:
    // What the commands depend on may have changed: a picture came or went,
    // a layout started or ended.
    void Changed();

private:
    // No picture and no layout: `why` (or the idle message) in the view.
    void ShowWithoutPicture(const QString& why);
    void OnLayoutFinished(quint64 id, std::shared_ptr<const Layout::JobResult> result);
    // Shows the picture, or why there is none, with Graphviz's messages;
    // the picture opens at `place` when given, else as a new graph does.
    void ShowOutcome(std::unique_ptr<Gdiplus::Metafile> picture, const QString& why,
                     GraphMessages messages = {},
                     std::optional<CDendrixView::Place> place = std::nullopt);

    LayoutRunner& m_layouts;
    Panes m_panes;
    std::function<QString()> m_idleMessage;
    // Whether a graph is shown (its picture, its layout or why it has none).
    bool m_hasGraph = false;
    bool m_vanished = false;
    // The running picture job (0: none), the hash of its DOT text and the
    // graph's name.
    quint64 m_job = 0;
    std::size_t m_jobKey = 0;
    QString m_jobName;
    // The hash of the DOT text whose picture (or reason for none) is shown.
    std::optional<std::size_t> m_shownKey;
    // The graph (its record's base path) of the running job, and of the
    // picture on show; a graph laid out again opens at m_keptPlace.
    std::filesystem::path m_jobGraph;
    std::filesystem::path m_pictureGraph;
    std::optional<CDendrixView::Place> m_keptPlace;
    // How long the layout of the picture on show took, for the status line.
    std::chrono::steady_clock::duration m_pictureLayoutTime{};
};

} // namespace Dendrix
