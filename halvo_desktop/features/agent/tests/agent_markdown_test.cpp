// Replies are model text that server output can steer: raw HTML stays text
// and nothing the text names is loaded, from disk or the network.
#include <QImage>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

#include "features/agent/agent_markdown.h"

// Feeds markdown to AgentMarkdownView and inspects the QTextDocument it builds. The first test
// offers an image as a path, a file URL and a loopback HTTP address, then looks for traces of it
// in the painted pixels, the connection count and the document's resources. The second walks the
// document's blocks and fragments to check the formats each element received.
TEST(AgentMarkdown, RawHtmlAndImagesShowAsTextOrNothing) {
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
    int connections = 0;
    QObject::connect(&listener, &QTcpServer::newConnection, [&] {
        ++connections;
        // Dropping the socket at once closes the connection, so a client would not be left waiting
        // for a reply.
        delete listener.nextPendingConnection();
    });
    QTemporaryDir dir;
    const QString red = dir.filePath(QStringLiteral("red.png"));
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(red));
    const QString loopback = QStringLiteral("http://127.0.0.1:%1/pixel.png").arg(listener.serverPort());

    const QString markdown = QStringLiteral("# 标题\n\n<b>bold</b> and <img src=\"%1\"> and <script>alert(1)</script>\n\n"
                                            "![local](%2)\n\n![file](file://%2)\n\n![net](%3)\n\n<img src=\"%3\">\n")
                                 .arg(red, red, loopback);
    AgentMarkdownView view;
    view.resize(400, 300);
    view.setMarkdownText(markdown);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const QImage drawn = view.grab().toImage();
    // newConnection is delivered by the event loop, so without this wait the count could be zero
    // just because the signal had not arrived yet.
    QTest::qWait(300);

    const QString text = view.document()->toPlainText();
    EXPECT_TRUE(text.contains(QStringLiteral("<b>bold</b>"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("<script>alert(1)</script>")));
    EXPECT_TRUE(text.contains(QStringLiteral("<img src=")));
    int redPixels = 0;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x)
            redPixels += drawn.pixelColor(x, y) == QColor(Qt::red);
    EXPECT_EQ(redPixels, 0) << "a local image was drawn";
    EXPECT_EQ(connections, 0) << "the loopback listener was asked for the image";
    // Nothing the document names was fetched into it.
    for (const QString& name : {red, QStringLiteral("file://") + red, loopback})
        EXPECT_FALSE(view.document()->resource(QTextDocument::ImageResource, QUrl(name)).isValid()) << name.toStdString();
    // The file still exists here, so an invalid result means the document itself declined to load
    // it, without a view involved.
    AgentMarkdownDocument document;
    EXPECT_FALSE(document.resource(QTextDocument::ImageResource, QUrl::fromLocalFile(red)).isValid());
}

TEST(AgentMarkdown, StyleSetFollowsTheElements) {
    AgentMarkdownView view;
    view.setMarkdownText(QStringLiteral("# H1\n\n正文 `code` **强**\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n```yaml\nk: v\n```\n"));
    QTextDocument* doc = view.document();
    QTextBlock block = doc->begin();
    EXPECT_EQ(block.blockFormat().headingLevel(), 1);
    EXPECT_EQ(block.begin().fragment().charFormat().font().pixelSize(), 18);
    EXPECT_TRUE(block.begin().fragment().charFormat().fontWeight() >= QFont::Bold);
    bool sawCode = false;
    bool sawCodeBlock = false;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = it.fragment().charFormat();
            // Fragments split where the character format changes, so the inline code stands alone
            // as a fragment with exactly this text.
            if (it.fragment().text() == QLatin1String("code")) {
                sawCode = true;
                EXPECT_EQ(f.font().pixelSize(), 12);
                EXPECT_TRUE(f.fontFixedPitch());
            }
        }
        if (b.blockFormat().hasProperty(QTextFormat::BlockCodeFence)) {
            sawCodeBlock = true;
            EXPECT_TRUE(b.blockFormat().background().style() != Qt::NoBrush);
        }
    }
    // The checks inside the loop run only on a match; these flags make the test fail when nothing
    // matched.
    EXPECT_TRUE(sawCode);
    EXPECT_TRUE(sawCodeBlock);
}
