// The frame of the floating clip panels, without a display: where a panel
// goes in the visible part of its clip, how it stays put or glides when the
// arrangement scrolls, how it fades during outside size changes, its close
// button and Escape, the range selection it keeps off, and the icons.
//
// The hierarchy is the arrangement's in miniature: a 600 x 200 viewport
// whose content holds the clip's overlay layer, the panel's parent.

#include "engine/TorvexEngine.h"
#include "gui/arrangement/ClipOverlayBase.h"
#include "gui/arrangement/IconButtons.h"
#include "gui/arrangement/RegionSelector.h"
#include "model/AudioTrackContainer.h"
#include "support/QuietEngine.h"
#include "support/TestDocument.h"

#include <gtest/gtest.h>

#include <functional>

namespace torvex
{
namespace
{

using namespace test;
using Rect = juce::Rectangle<int>;

/** A panel as wide as the AutoEdit panel (200, compact 59). */
struct TestOverlay : ClipOverlayBase
{
    using ClipOverlayBase::ClipOverlayBase;

    int getPreferredWidth() const override { return 200; }
    int getCompactWidth() const override { return 59; }
    void dismiss() override { ++dismissals; }
    void changeListenerCallback (juce::ChangeBroadcaster*) override {}

    int dismissals = 0;
};

/** Whether the component takes clicks on itself and on its children. */
bool takesClicks (const juce::Component& component)
{
    bool onSelf = false;
    bool onChildren = false;
    component.getInterceptsMouseClicks (onSelf, onChildren);
    return onSelf && onChildren;
}

/** Runs the message loop until the condition holds, for at most a deadline
    generous enough for a loaded machine; whether it held. */
bool runUntil (const std::function<bool()>& condition)
{
    const auto end = juce::Time::getMillisecondCounter() + 20000;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return false;

        deliverMessages();
    }

    return true;
}

struct ClipOverlayBaseTest : ::testing::Test
{
    void SetUp() override
    {
        std::shared_ptr<UserPrompter> prompter;
        engine = createEngineWithoutAutoAnalysis (prompter);

        content.setSize (3000, 200);
        viewport.setViewedComponent (&content, false);
        viewport.setSize (600, 200);
        content.addAndMakeVisible (layer);
        layer.setBounds (100, 0, 300, 200);
        panel = std::make_unique<TestOverlay> (engine, selector);
        layer.addChildComponent (*panel);
    }

    void TearDown() override
    {
        panel.reset();
        selector.reset();
        engine->shutdown();
    }

    /** Makes the panel measure its fade and keep-alive windows on `now`,
        which only the test moves: what a check sees then does not depend on
        how fast the machine runs. */
    void driveClock() { panel->setClock ([this] { return now; }); }

    /** Where the panel is on screen: in the viewport's coordinates. */
    Rect onScreen() const { return viewport.getLocalArea (&layer, panel->getBounds()); }

    juce::ComponentAnimator& animator() { return juce::Desktop::getInstance().getAnimator(); }

    std::shared_ptr<TorvexEngine> engine;
    std::shared_ptr<RegionSelector> selector;
    juce::Viewport viewport;
    juce::Component content;
    juce::Component layer;
    std::unique_ptr<TestOverlay> panel;
    juce::uint32 now = 1000;
};

TEST (ClipOverlayBasePlacement, TheFullFormCompactFormOrNothingCentredInTheVisiblePart)
{
    struct Case { Rect visible; Rect target; };
    const Case cases[] = {
        { { 0, 0, 300, 200 }, { 44, 75, 212, 50 } },    // 268 available: left + 16 + (268 - 212) / 2
        { { 40, 10, 300, 200 }, { 84, 85, 212, 50 } },  // follows the visible part's corner
        { { 0, 0, 244, 200 }, { 16, 75, 212, 50 } },    // the least room for the full form
        { { 0, 0, 243, 200 }, { 86, 75, 71, 50 } },
        { { 0, 0, 110, 200 }, { 19, 75, 71, 50 } },     // 78 available: compact 59 + 12
        { { 0, 0, 100, 200 }, {} },                     // 68 available: hidden
        { { 0, 0, 0, 0 }, {} },                         // nothing of the clip visible
        { { 0, 0, 300, 30 }, { 44, 0, 212, 30 } },
        { { 0, 0, 300, 80 }, { 44, 15, 212, 50 } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (computeOverlayTarget (c.visible, 200, 59), c.target) << c.visible.toString();
}

TEST (ClipOverlayBasePlacement, OnlyAMoveOrResizeOfMoreThan100PixelsGlides)
{
    const Rect from { 100, 50, 212, 50 };

    struct Case { Rect to; bool far; };
    const Case cases[] = {
        { { 140, 50, 212, 50 }, false },
        { { 200, 50, 212, 50 }, false },  // exactly 100
        { { 201, 50, 212, 50 }, true },
        { { 171, 121, 212, 50 }, false }, // hypotenuse 100.4 truncates to 100
        { { 172, 122, 212, 50 }, true },
        { { 100, 50, 71, 50 }, true },    // width differs by 141
    };

    for (const auto& c : cases)
        EXPECT_EQ (isFarOverlayMove (from, c.to), c.far) << c.to.toString();
}

TEST (ClipOverlayBasePlacement, CaptionsSitUnderTheirControlAndOverhangIt)
{
    EXPECT_EQ (getOverlayCaptionArea ({ 18, 12, 35, 20 }), Rect (8, 32, 55, 12));
}

TEST_F (ClipOverlayBaseTest, ShowingPlacesThePanelInTheClipsVisiblePartAtOnce)
{
    panel->setVisible (true);
    EXPECT_EQ (panel->getBounds(), Rect (44, 75, 212, 50));
    EXPECT_FALSE (animator().isAnimating (panel.get()));
    EXPECT_EQ (panel->getContentArea(), Rect (6, 6, 200, 44));
    EXPECT_EQ (panel->getCloseButton().getBounds(), Rect (0, 0, 16, 16));

    // Only the part inside the viewport counts: 150 pixels give the compact form.
    panel->setVisible (false);
    layer.setBounds (450, 0, 300, 200);
    panel->setVisible (true);
    EXPECT_EQ (panel->getBounds(), Rect (39, 75, 71, 50));
}

TEST_F (ClipOverlayBaseTest, TooNarrowAClipHidesThePanelUntilTheNextPlacementFindsRoom)
{
    driveClock();
    panel->setVisible (true);

    // The panel's own edits keep it alive: size changes re-place it at once.
    panel->keepAlive();
    layer.setSize (100, 200);
    EXPECT_TRUE (panel->isVisible());
    EXPECT_EQ (panel->getBounds(), Rect());
    EXPECT_FALSE (panel->isFaded());

    panel->keepAlive();
    layer.setSize (300, 80);
    EXPECT_EQ (panel->getBounds(), Rect (44, 15, 212, 50));
}

TEST_F (ClipOverlayBaseTest, ASmallScrollLeavesThePanelOnScreenAFarOneGlidesForASecond)
{
    panel->setVisible (true);
    ASSERT_EQ (onScreen(), Rect (144, 75, 212, 50));

    viewport.setViewPosition (40, 0);
    engine->trackContainer->sendActionMessage ("arrangement scrolled");
    deliverMessages();
    EXPECT_EQ (onScreen(), Rect (144, 75, 212, 50));
    EXPECT_FALSE (animator().isAnimating (panel.get()));

    // 150 pixels from the start: the clip's visible part is 250 wide and its
    // centre moved 125 pixels on screen.
    const auto farScroll = juce::Time::getMillisecondCounter();
    viewport.setViewPosition (150, 0);
    engine->trackContainer->sendActionMessage ("arrangement scrolled");
    deliverMessages();
    ASSERT_TRUE (animator().isAnimating (panel.get()));
    EXPECT_EQ (animator().getComponentDestination (panel.get()), Rect (69, 75, 212, 50));

    // The glide takes most of a second: it is still under way 400 ms after
    // the scroll, however slowly the machine runs (the animator moves by
    // the time that passed); how much later than a second it ends depends
    // on the load.
    EXPECT_TRUE (runUntil ([&] { return ! animator().isAnimating (panel.get()); }));
    EXPECT_GE (juce::Time::getMillisecondCounter() - farScroll, 400u);
    EXPECT_EQ (panel->getBounds(), Rect (69, 75, 212, 50));
}

TEST_F (ClipOverlayBaseTest, AnOutsideResizeFadesThePanelUntilHalfASecondAfterTheLastChange)
{
    driveClock();
    panel->setVisible (true);

    layer.setSize (320, 200);
    EXPECT_TRUE (panel->isFaded());
    EXPECT_FALSE (takesClicks (*panel));
    EXPECT_TRUE (animator().isAnimating (panel.get()));
    EXPECT_TRUE (runUntil ([&] { return ! animator().isAnimating (panel.get()); }));
    EXPECT_EQ (panel->getAlpha(), 0.0f);
    EXPECT_EQ (panel->getBounds(), Rect (44, 75, 212, 50));

    // A further change restarts the wait: 799 ms after the first change and
    // 499 after the second the panel stays out, however often its timer
    // looks.
    now += 300;
    layer.setSize (340, 200);
    now += 499;
    panel->timerCallback();
    EXPECT_TRUE (panel->isFaded());
    EXPECT_FALSE (takesClicks (*panel));

    // At 500 ms the timer brings it back.
    now += 1;
    EXPECT_TRUE (runUntil ([&] { return ! panel->isFaded() && ! animator().isAnimating (panel.get()); }));
    EXPECT_EQ (panel->getAlpha(), 1.0f);
    EXPECT_EQ (panel->getBounds(), Rect (64, 75, 212, 50));
    EXPECT_TRUE (takesClicks (*panel));
}

TEST_F (ClipOverlayBaseTest, OnTheRealClockAFadedPanelComesBackNoSoonerThanHalfASecondAfter)
{
    panel->setVisible (true);

    const auto resized = juce::Time::getMillisecondCounter();
    layer.setSize (320, 200);
    ASSERT_TRUE (panel->isFaded());

    EXPECT_TRUE (runUntil ([&] { return ! panel->isFaded(); }));
    EXPECT_GE (juce::Time::getMillisecondCounter() - resized, 500u);
}

TEST_F (ClipOverlayBaseTest, AnArrangementUpdateBringsAFadedPanelBackAtOnceAndKeepsItAlive)
{
    driveClock();
    panel->setVisible (true);
    layer.setSize (320, 200);
    ASSERT_TRUE (panel->isFaded());

    // The panel's clock stands still: the message alone brings it back.
    engine->trackContainer->sendActionMessage ("update arrangement");
    EXPECT_TRUE (runUntil ([&] { return ! panel->isFaded(); }));
    EXPECT_EQ (panel->getBounds(), Rect (54, 75, 212, 50));

    // Inside the keep-alive window (300 ms) a resize re-places instead of
    // fading.
    now += 299;
    layer.setSize (340, 200);
    EXPECT_FALSE (panel->isFaded());
    EXPECT_EQ (panel->getBounds(), Rect (64, 75, 212, 50));

    // Past it, the next one fades again.
    now += 1;
    layer.setSize (360, 200);
    EXPECT_TRUE (panel->isFaded());
}

TEST_F (ClipOverlayBaseTest, EscapeAndTheCloseButtonDismiss)
{
    panel->setVisible (true);

    EXPECT_FALSE (panel->keyPressed (juce::KeyPress ('a')));
    EXPECT_EQ (panel->dismissals, 0);
    EXPECT_TRUE (panel->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_EQ (panel->dismissals, 1);

    panel->getCloseButton().triggerClick();
    deliverMessages();
    EXPECT_EQ (panel->dismissals, 2);
}

TEST_F (ClipOverlayBaseTest, AVisiblePanelKeepsTheRangeSelectionClearedAndItsSelectorOff)
{
    panel.reset();
    selector = std::make_shared<RegionSelector> (nullptr, nullptr, engine);
    panel = std::make_unique<TestOverlay> (engine, selector);
    layer.addChildComponent (*panel);

    auto& range = engine->trackContainer->timeRange;
    range.setRange (timeunit::seconds, 1.0, 2.0);

    panel->setVisible (true);
    EXPECT_FALSE (selector->isEnabled());
    const auto [start, end] = range.getRange (timeunit::seconds);
    EXPECT_EQ (start, end);

    panel->setVisible (false);
    EXPECT_TRUE (selector->isEnabled());

    panel->setVisible (true);
    panel.reset();
    EXPECT_TRUE (selector->isEnabled());
}

TEST (ClipOverlayIcons, EveryIconButTheCrossfadeSpansTheWholeSquare)
{
    const juce::Rectangle<float> square (0.0f, 0.0f, 24.0f, 24.0f);

    for (const auto& icon : { createMinusIconPath(), createPlusIconPath(), createTickIconPath(), createLockIconPath() })
        EXPECT_EQ (icon.getBounds(), square);

    // The stroked curves, from 3.5 to 20.5, alone.
    const auto crossfade = createCrossfadeIconPath().getBounds();
    EXPECT_TRUE (crossfade.getX() > 1.0f && crossfade.getX() < 3.5f) << crossfade.toString();
    EXPECT_TRUE (crossfade.getRight() > 20.5f && crossfade.getRight() < 23.0f) << crossfade.toString();
    EXPECT_TRUE (createCrossfadeIconPath().contains (12.0f, 15.0f));

    // Drawn where the shapes are, not at the empty corners.
    EXPECT_TRUE (createMinusIconPath().contains (12.0f, 12.0f));
    EXPECT_FALSE (createMinusIconPath().contains (12.0f, 8.0f));
    EXPECT_TRUE (createPlusIconPath().contains (12.0f, 5.0f));
    EXPECT_TRUE (createTickIconPath().contains (10.0f, 18.5f));
    EXPECT_TRUE (createLockIconPath().contains (12.0f, 4.0f));   // top of the shackle
    EXPECT_FALSE (createLockIconPath().contains (12.0f, 8.0f));  // inside the shackle
    EXPECT_TRUE (createLockIconPath().contains (12.0f, 16.0f));  // the body
    EXPECT_FALSE (createTickIconPath().contains (0.5f, 0.5f));
}

TEST (ClipOverlayIcons, IconButtonsAreGreyWithAWhiteIconDimmedWhenDisabled)
{
    auto button = createIconButton ("Apply", createTickIconPath());
    EXPECT_EQ (button->getName(), "Apply");
    EXPECT_EQ (button->getStyle(), juce::DrawableButton::ImageOnButtonBackground);
    EXPECT_EQ (button->findColour (juce::TextButton::buttonColourId), juce::Colour (0xff808080));

    auto* normal = dynamic_cast<juce::DrawablePath*> (button->getNormalImage());
    ASSERT_NE (normal, nullptr);
    EXPECT_EQ (normal->getFill().colour, juce::Colours::white);

    // The image shown is the button's one child.
    button->setEnabled (false);
    ASSERT_EQ (button->getNumChildComponents(), 1);
    auto* disabled = dynamic_cast<juce::DrawablePath*> (button->getChildComponent (0));
    ASSERT_NE (disabled, nullptr);
    EXPECT_EQ (disabled->getFill().colour, juce::Colours::white.withAlpha (0.4f));
}

TEST (ClipOverlayIcons, TheCloseIconIsADiscOfTheColourWithAWhiteCross)
{
    const auto icon = createCloseIconDrawable (juce::Colour (0xff808080));
    EXPECT_EQ (icon->getDrawableBounds(), juce::Rectangle<float> (0.0f, 0.0f, 24.0f, 24.0f));

    juce::Image image (juce::Image::ARGB, 24, 24, true);
    {
        juce::Graphics g (image);
        icon->draw (g, 1.0f);
    }

    EXPECT_EQ (image.getPixelAt (12, 12), juce::Colours::white);       // the cross's middle
    EXPECT_EQ (image.getPixelAt (12, 4), juce::Colour (0xff808080));  // disc, off the cross
    EXPECT_EQ (image.getPixelAt (1, 1).getAlpha(), 0);                 // outside the disc
}

} // namespace
} // namespace torvex
