// The floor of bench/app_start.sh: a Qt program with one window holding the
// eight rail labels in the CJK font, which reports its first painted frame
// and quits, as the app's bench hook does.
#include <cstdio>

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

namespace {

class Window : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        if (reported_)
            return;
        reported_ = true;
        QMetaObject::invokeMethod(
            qApp,
            [] {
                std::fputs("first-frame\n", stdout);
                std::fflush(stdout);
                QCoreApplication::quit();
            },
            Qt::QueuedConnection);
    }

private:
    bool reported_ = false;
};

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    Window window;
    window.setWindowTitle(QStringLiteral("哈沃（Halvo）"));
    QFont font(QStringLiteral("WenQuanYi Micro Hei"));
    font.setPixelSize(14);
    auto* column = new QVBoxLayout(&window);
    for (const char16_t* text : {u"服务器", u"操作日志", u"服务", u"客户与项目", u"SSH", u"SFTP", u"扫描", u"设置"}) {
        auto* label = new QLabel(QString::fromUtf16(text), &window);
        label->setFont(font);
        column->addWidget(label);
    }
    column->addStretch(1);
    window.resize(1440, 900);
    window.show();
    return app.exec();
}
