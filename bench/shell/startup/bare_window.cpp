// The floor of the window's start: a Qt main window holding a tree widget,
// the same size as the program's, and nothing else. The start-up benchmark
// builds it itself.
#include <QApplication>
#include <QMainWindow>
#include <QTreeWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("bare"));
    window.setCentralWidget(new QTreeWidget(&window));
    window.resize(1000, 700);
    window.show();
    return QApplication::exec();
}
