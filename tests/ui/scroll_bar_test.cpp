// The receive view's scroll bar paints itself in bands; what it shows must
// be what a plain scroll bar shows, at every height, position and state.
#include <gtest/gtest.h>

#include <QImage>
#include <QLinearGradient>
#include <QPalette>
#include <QScrollBar>
#include <QStyle>
#include <QStyleFactory>

#include <memory>

#include "ui/band_scroll_bar.h"

namespace {

struct BarCase {
    const char* name;
    Qt::Orientation orientation;
    int length;  // pixels along the bar
    int maximum, value, page;
    bool enabled;
};

QImage Painted(QScrollBar& bar, const BarCase& c) {
    const int thick = bar.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &bar);
    bar.resize(c.orientation == Qt::Vertical ? QSize(thick, c.length) : QSize(c.length, thick));
    bar.setRange(0, c.maximum);
    bar.setPageStep(c.page);
    bar.setValue(c.value);
    bar.setEnabled(c.enabled);
    return bar.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

class BandScrollBarLooks : public ::testing::TestWithParam<BarCase> {};

TEST_P(BandScrollBarLooks, AsAPlainScrollBar) {
    const BarCase& c = GetParam();
    std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    ASSERT_TRUE(fusion);
    QScrollBar plain(c.orientation);
    pilotrix::ui::BandScrollBar banded(c.orientation);
    plain.setStyle(fusion.get());
    banded.setStyle(fusion.get());
    const QImage want = Painted(plain, c), got = Painted(banded, c);
    ASSERT_EQ(want.size(), got.size());
    int differing = 0;
    for (int y = 0; y < want.height(); ++y)
        for (int x = 0; x < want.width(); ++x) differing += want.pixel(x, y) != got.pixel(x, y);
    EXPECT_EQ(differing, 0) << c.name;
}

int Differing(const QImage& want, const QImage& got) {
    if (want.size() != got.size()) return -1;
    int differing = 0;
    for (int y = 0; y < want.height(); ++y)
        for (int x = 0; x < want.width(); ++x) differing += want.pixel(x, y) != got.pixel(x, y);
    return differing;
}

// One bar painted again and again, as a stream's batches move its thumb
// (its kept bands drawn anew only where the thumb was and is) and as its
// range, size and state change: each time what a plain one shows.
TEST(BandScrollBarLooks, AsAPlainScrollBarAfterEachChange) {
    std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    ASSERT_TRUE(fusion);
    QScrollBar plain(Qt::Vertical);
    pilotrix::ui::BandScrollBar banded(Qt::Vertical);
    plain.setStyle(fusion.get());
    banded.setStyle(fusion.get());
    const BarCase steps[] = {
        {"top", Qt::Vertical, 700, 500, 0, 30, true},
        {"a band down", Qt::Vertical, 700, 500, 60, 30, true},
        {"within its band", Qt::Vertical, 700, 500, 62, 30, true},
        {"far down", Qt::Vertical, 700, 500, 400, 30, true},
        {"bottom", Qt::Vertical, 700, 500, 500, 30, true},
        {"range grown", Qt::Vertical, 700, 900, 900, 30, true},
        {"cleared", Qt::Vertical, 700, 0, 0, 30, true},
        {"lines again", Qt::Vertical, 700, 40, 40, 30, true},
        {"disabled", Qt::Vertical, 700, 40, 20, 30, false},
        {"enabled", Qt::Vertical, 700, 40, 20, 30, true},
        {"taller", Qt::Vertical, 1000, 40, 20, 30, true},
        {"shorter", Qt::Vertical, 150, 40, 0, 30, true},
    };
    // Over a solid window colour the bar paints it itself: nothing is
    // filled beneath it.
    EXPECT_TRUE(banded.testAttribute(Qt::WA_OpaquePaintEvent));
    for (const BarCase& c : steps) EXPECT_EQ(Differing(Painted(plain, c), Painted(banded, c)), 0) << c.name;
    // A background the bar cannot paint: Qt's beneath it, as for any bar.
    QLinearGradient shade(0, 0, 0, 700);
    shade.setColorAt(0, Qt::red);
    shade.setColorAt(1, Qt::blue);
    QPalette pal = banded.palette();
    pal.setBrush(QPalette::Window, QBrush(shade));
    plain.setPalette(pal);
    banded.setPalette(pal);
    EXPECT_FALSE(banded.testAttribute(Qt::WA_OpaquePaintEvent));
    for (const BarCase& c : steps) EXPECT_EQ(Differing(Painted(plain, c), Painted(banded, c)), 0) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, BandScrollBarLooks,
                         ::testing::Values(BarCase{"short_at_top", Qt::Vertical, 40, 10, 0, 5, true},
                                           BarCase{"one_band", Qt::Vertical, 64, 100, 50, 10, true},
                                           BarCase{"bands_and_a_rest", Qt::Vertical, 301, 500, 500, 30, true},
                                           BarCase{"tall_at_bottom", Qt::Vertical, 1000, 500, 500, 40, true},
                                           BarCase{"tall_in_the_middle", Qt::Vertical, 777, 1000, 333, 25, true},
                                           BarCase{"nothing_to_scroll", Qt::Vertical, 400, 0, 0, 10, true},
                                           BarCase{"disabled", Qt::Vertical, 400, 500, 100, 30, false},
                                           BarCase{"horizontal", Qt::Horizontal, 900, 200, 150, 20, true}),
                         [](const ::testing::TestParamInfo<BarCase>& i) { return std::string(i.param.name); });

}  // namespace
