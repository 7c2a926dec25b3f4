// The window's reading line with the real engines: each crop's engine and
// text as the library reads them, following the arrows; what a run says
// when it gives no crop, with the reason a picture could not be read; that a
// damaged photo is damaged; and the readings of hundreds of crops, more than
// a pipe holds, arriving whole. The clock ticks a hundred times as fast as
// the real one, in this program and in the engine calls' processes: a run
// spans several of its seconds, in which variant 1 seeds its candidates.
#include "plateview/licplateform.h"
#include "platefindlib/enginerun.h"
#include "tests/common/testhelpers.h"
#include "tests/plateview/windowtesthelpers.h"
#include "tests/platereader/drawntext.h"
#include "tests/robustness/badpictures.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QTest>
#include <QToolButton>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

namespace {

const QString separator = QString(" ") + QChar(0x00B7) + " ";
const QString damagednote = "the picture is damaged: Premature end of JPEG file";

// A plate the reader reads right, found by variants 2 and 3.
const char* const platetext = "M4T807";
const testhelpers::drawnplate textplate{{320, 300}, {200, 44}, 0.0f};

// The line the window must show for a crop of this engine, as the library's
// own run of that engine reads it.
QString expectedline(const platefind::enginerun& run, std::size_t number)
{
    for (const platefind::plate& p : run.plates) {
        if (p.number != number)
            continue;
        const QString line = run.which->name + separator;
        if (!p.reading)
            return line + "not read";
        return line + (p.reading->text.empty() ? QString("no plate text") : QString::fromStdString(p.reading->text));
    }
    return QString("no plate %1 in the run of %2").arg(number).arg(run.which->name);
}

// 1600 x 1200 pixels of mid grey, tiled with light 80 x 20 boxes 20 pixels
// apart, each with six dark strokes: what variant 1 takes for plates, 464 of them.
cv::Mat busypicture()
{
    cv::Mat picture(1200, 1600, CV_8UC3, cv::Scalar::all(120));
    for (int y = 10; y < picture.rows - 30; y += 40)
        for (int x = 10; x < picture.cols - 80; x += 100) {
            cv::rectangle(picture, cv::Rect(x, y, 81, 21), cv::Scalar::all(230), cv::FILLED);
            for (int k = 0; k < 6; ++k)
                cv::line(picture, {x + 8 + 12 * k, y + 4}, {x + 8 + 12 * k, y + 16}, cv::Scalar::all(20), 2);
        }
    return picture;
}

// How far a shaded plate's light background darkens along its text, from
// white at its left end: a fill, which takes the levels within 30 of its
// seed's, then reaches a third of the plate's width either way, so that the
// rectangle around variant 1's ten fills, and the crop cut from it, shows
// where the second's seeds fell.
constexpr double shading = 88;  // grey levels over the plate's width

// drawcar's cars, each plate's background shaded along its text (its
// characters kept): a picture on which each of variant 1's crops depends on
// the second its candidate was seeded in. Plates of different sizes draw
// their seeds differently from the same second.
cv::Mat shadedcars(cv::Size size, const std::vector<testhelpers::drawnplate>& plates)
{
    cv::Mat_<cv::Vec3b> picture = testhelpers::drawcar(size, plates);
    for (const testhelpers::drawnplate& plate : plates) {
        const std::vector<cv::Point2f> corners = testhelpers::platecorners(plate);  // bottom left, then clockwise
        const cv::Point2f left = corners[1], along = (corners[2] - corners[1]) / plate.size.width;
        const double darkening = shading / plate.size.width;  // grey levels a pixel
        const cv::Rect box = cv::boundingRect(corners) & cv::Rect({0, 0}, picture.size());
        std::vector<cv::Point> outline;
        for (const cv::Point2f& corner : corners)
            outline.push_back(cv::Point(corner) - box.tl());
        cv::Mat_<uchar> face(box.size(), uchar{0});
        cv::fillConvexPoly(face, outline, 255);
        for (int y = 0; y < box.height; ++y)
            for (int x = 0; x < box.width; ++x) {
                cv::Vec3b& pixel = picture(box.y + y, box.x + x);
                const cv::Point2f at(static_cast<float>(box.x + x), static_cast<float>(box.y + y));
                if (face(y, x) != 0 && std::min({pixel[0], pixel[1], pixel[2]}) >= 200)
                    pixel = cv::Vec3b::all(cv::saturate_cast<uchar>(255 - darkening * along.dot(at - left)));
            }
    }
    return picture;
}

}  // namespace

class readingtests : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void eachcropslinefollowsthearrows();
    void arunwithoutcropssayswhy_data();
    void arunwithoutcropssayswhy();
    void adamagedphotosayssounderitscrops();
    void hundredsofreadingsarrivewhole();
    void variant1seachcropreadwhiletheclockticks();

private:
    QString work(const QString& name) const { return work_->path() + "/" + name; }
    QString writepicture(const QString& name, const cv::Mat& picture);
    void checkengines(bool v1, bool v2, bool v3);

    std::unique_ptr<QTemporaryDir> work_;    // pictures
    std::unique_ptr<QTemporaryDir> folder_;  // the results folder
    plateview::startupvalues values_;
    std::unique_ptr<plateview::Tlicplateform> form_;
    std::unique_ptr<windowtests::modalwatch> watch_;
};

void readingtests::initTestCase()
{
    windowtests::setcallclock(QString("@%1 x%2").arg(testhelpers::frozeninstant).arg(testhelpers::tickingspeed));
}

void readingtests::init()
{
    work_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/pildid õ-XXXXXX");
    folder_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/tulemused õ-XXXXXX");
    QVERIFY(work_->isValid() && folder_->isValid());
    // The real engines, bound by bare name as the program binds them.
    QVERIFY(windowtests::reopenwindow(form_, values_, folder_->path(), "libplatefindv1.so", "libplatefindv2.so",
                                      "libplatefindv3.so"));
    watch_ = std::make_unique<windowtests::modalwatch>();
}

void readingtests::cleanup()
{
    watch_.reset();
    form_.reset();
    plateview::shutdown(values_);
    folder_.reset();
    work_.reset();
}

QString readingtests::writepicture(const QString& name, const cv::Mat& picture)
{
    const QString path = work(name);
    testhelpers::writepicture(QFile::encodeName(path).toStdString(), picture);
    return path;
}

void readingtests::checkengines(bool v1, bool v2, bool v3)
{
    windowtests::enginebox(*form_, "v1")->setChecked(v1);
    windowtests::enginebox(*form_, "v2")->setChecked(v2);
    windowtests::enginebox(*form_, "v3")->setChecked(v3);
}

// Variants 2 and 3 on a plate with a text: each crop's line as the library
// reads it, and the lines change as the arrows step, forth and back.
void readingtests::eachcropslinefollowsthearrows()
{
    const QString picture = writepicture("auto.png", readertest::drawtextplate(platetext, textplate).photo);
    checkengines(false, true, true);
    form_->runonpicture(picture);
    QCOMPARE(watch_->boxes.size(), 0);

    const std::string path = QFile::encodeName(picture).toStdString();
    const platefind::enginerun v2 = platefind::runengine(*platefind::findengine("v2"), path);
    const platefind::enginerun v3 = platefind::runengine(*platefind::findengine("v3"), path);
    QVERIFY(!v2.plates.empty() && !v3.plates.empty());
    const auto& images = form_->images();
    QCOMPARE(images.size(), v2.plates.size() + v3.plates.size());
    const QString best = QString("v3") + separator + platetext;

    std::vector<QString> expected;
    for (const plateview::platecrop& crop : images) {
        const QString name = QFileInfo(crop.file).fileName();
        const bool ofv3 = name.startsWith("licplate_v3_");
        const std::size_t number = name.section('_', 2).section('.', 0, 0).toULong();
        expected.push_back(expectedline(ofv3 ? v3 : v2, number));
    }
    // Variant 3's best plate, its first crop after variant 2's.
    QCOMPARE(expected[v2.plates.size()], best);

    // Right to the last crop, then Left back to the first.
    const int last = static_cast<int>(images.size()) - 1;
    std::vector<int> steps;
    for (int index = 0; index <= last; ++index)
        steps.push_back(index);
    for (int index = last - 1; index >= 0; --index)
        steps.push_back(index);
    for (std::size_t k = 0; k < steps.size(); ++k) {
        if (k > 0)
            QTest::mouseClick(steps[k] > steps[k - 1] ? form_->sp2 : form_->sp1, Qt::LeftButton);
        const QByteArray where = QString("at crop %1 of step %2").arg(steps[k]).arg(k).toUtf8();
        QVERIFY2(form_->currentindex() == steps[k], where);
        QVERIFY2(form_->readingline->text() == expected[static_cast<std::size_t>(steps[k])],
                 where + ": " + form_->readingline->text().toUtf8());
    }
}

// Runs after a run that showed a crop: its line is gone, the run's own says
// why nothing is shown, and no message box comes.
void readingtests::arunwithoutcropssayswhy_data()
{
    QTest::addColumn<QString>("picture");  // a name in the work folder: "grey.png", or a file of these bytes
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("checked");     // every engine, or none
    QTest::addColumn<QString>("line");     // "PATH" for the picture's path
    QTest::newRow("a picture without a plate") << "grey.png" << QByteArray() << true << "no plate found";
    QTest::newRow("no engine checked") << "grey.png" << QByteArray() << false << "no plate found";
    // The reason of the library's run.
    QTest::newRow("text under a JPEG's name") << "auto.jpg" << QByteArray("not a picture\n") << true
                                              << "the picture could not be read: PATH: not a picture that can be read";
    QTest::newRow("an empty file") << "auto.jpg" << QByteArray("") << true
                                   << "the picture could not be read: PATH: not a picture that can be read";
    QTest::newRow("a JPEG too large") << "auto.jpg"
                                      << QByteArray::fromStdString(robustness::claimingjpeg(17000, 16000)) << true
                                      << "the picture could not be read: PATH: too large: 17000 x 16000 pixels, at most 2^28";
    // Read as far as it decodes.
    QTest::newRow("a JPEG cut short") << "auto.jpg"
                                      << QByteArray::fromStdString(robustness::truncatedjpeg(robustness::emptypicture()))
                                      << true << "no plate found" + separator + damagednote;
}

void readingtests::arunwithoutcropssayswhy()
{
    QFETCH(QString, picture);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, checked);
    QFETCH(QString, line);
    checkengines(false, false, true);
    form_->runonpicture(writepicture("plate.png", readertest::drawtextplate(platetext, textplate).photo));
    QVERIFY2(form_->readingline->text().startsWith("v3" + separator), qPrintable(form_->readingline->text()));

    if (picture == "grey.png")
        writepicture(picture, cv::Mat(480, 640, CV_8UC3, cv::Scalar::all(128)));
    else
        windowtests::writefile(work(picture), bytes);
    checkengines(checked, checked, checked);
    form_->runonpicture(work(picture));
    QCOMPARE(watch_->boxes.size(), 0);
    QVERIFY(form_->images().empty());
    QVERIFY(!form_->img->isVisible());
    QCOMPARE(form_->readingline->toolTip(), QString(line).replace("PATH", work(picture)));
}

// A photo cut short whose plate lies in the part that decodes: each crop's
// line says the picture is damaged.
void readingtests::adamagedphotosayssounderitscrops()
{
    const std::string jpeg =
        robustness::encode(".jpg", readertest::drawtextplate(platetext, {{320, 110}, {200, 44}, 0.0f}).photo);
    const QString picture = work("cut.jpg");
    windowtests::writefile(picture, QByteArray::fromStdString(jpeg.substr(0, jpeg.size() * 3 / 5)));
    checkengines(false, true, true);
    form_->runonpicture(picture);
    QCOMPARE(watch_->boxes.size(), 0);
    QVERIFY(form_->images().size() >= 2);
    for (std::size_t k = 0; k < form_->images().size(); ++k) {
        if (k > 0)
            QTest::mouseClick(form_->sp2, Qt::LeftButton);
        const QString line = form_->readingline->text();
        QVERIFY2(line.endsWith(separator + damagednote), qPrintable(line));
        QVERIFY2(line.startsWith(form_->images()[k].engine + separator), qPrintable(line));
    }
}

// Variant 1 on a busy picture, a grid of plates: hundreds of crops, whose
// readings are more bytes than a pipe holds, seeded in several seconds.
// Every crop has its plate, read.
void readingtests::hundredsofreadingsarrivewhole()
{
    const QString picture = writepicture("busy.png", busypicture());
    checkengines(true, false, false);
    form_->runonpicture(picture);
    QCOMPARE(watch_->boxes.size(), 0);
    const auto& images = form_->images();
    QVERIFY2(images.size() >= 300, qPrintable(QString::number(images.size())));
    for (const plateview::platecrop& crop : images) {
        QVERIFY2(crop.plate && crop.plate->reading, qPrintable(crop.file));
        QCOMPARE(crop.engine, QString("v1"));
        QVERIFY2(QFileInfo(crop.file).fileName() == QString("licplate_v1_%1.jpg").arg(crop.plate->number),
                 qPrintable(crop.file));
    }
    QVERIFY2(form_->readingline->text().startsWith("v1" + separator), qPrintable(form_->readingline->text()));
    QVERIFY(!form_->readingline->text().endsWith("not read"));
}

// Variant 1 on a photo of many plates, slow enough that its call spans
// several seconds of the ticking clock, in which its candidates are seeded
// each from its own: the window's reading cuts each crop alike all the same,
// and reads it. The plates are shaded, so that a crop is cut alike only in
// the second its candidate was seeded in.
void readingtests::variant1seachcropreadwhiletheclockticks()
{
    std::vector<testhelpers::drawnplate> plates;
    for (int k = 0; k < 30; ++k) {
        const float row = static_cast<float>(k / 5), column = static_cast<float>(k % 5);
        const float height = static_cast<float>(30 + 2 * (k % 7));  // pixels
        plates.push_back({{200 + 360 * column, 150 + 300 * row}, {4.44f * height, height}, 4 * (row - column)});
    }
    const QString picture = writepicture("cars.png", shadedcars(cv::Size(1900, 1900), plates));

    // The library's runs seeded in two seconds cut most crops differently.
    const auto cropsin = [&](unsigned second) {
        platefind::runoptions seeded;
        seeded.read = false;
        seeded.second = second;
        return platefind::runengine(*platefind::findengine("v1"), QFile::encodeName(picture).toStdString(), {},
                                    seeded)
            .plates;
    };
    const std::vector<platefind::plate> one = cropsin(testhelpers::frozensecond),
                                        next = cropsin(testhelpers::frozensecond + 1);
    std::size_t alike = 0;
    for (const platefind::plate& a : one)
        for (const platefind::plate& b : next)
            alike += a.number == b.number && cv::norm(a.crop, b.crop, cv::NORM_INF) == 0;
    QVERIFY2(alike * 2 < one.size(), qPrintable(QString("%1 of %2 alike").arg(alike).arg(one.size())));

    checkengines(true, false, false);
    form_->runonpicture(picture);
    QCOMPARE(watch_->boxes.size(), 0);
    const auto& images = form_->images();
    QVERIFY2(images.size() >= 10, qPrintable(QString::number(images.size())));
    for (const plateview::platecrop& crop : images)
        QVERIFY2(crop.plate && crop.plate->reading, qPrintable(crop.file));
}

QTEST_MAIN(readingtests)
#include "readingtests.moc"
