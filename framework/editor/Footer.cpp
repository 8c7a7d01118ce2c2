/*
 * Draws the editor's bottom bar and lays out its message label and update button, both hidden at
 * first. showNewVersionNotice checks the version text, reveals the button and hands its notice to
 * showMessage, which notes the time and lays the bar out again. No timer runs here: a message goes
 * away only if the owner keeps calling hideExpiredMessage.
 */
#include "framework/editor/Footer.h"

#include "framework/ui/Icons.h"
#include "framework/ui/Skin.h"
#include "framework/web/VersionNumber.h"

namespace Zenket::UI
{

namespace
{
    // JUCE's resize corner is an always-on-top 18 x 18 component at the window's bottom
    // right; the button ends left of it, or half of it would take no clicks.
    constexpr int resizeCornerSize = 18;
}

Footer::Footer (juce::String productCodeToUse, juce::String siteAddressToUse, UrlOpener openUrlToUse,
                MillisecondClock clockToUse)
    : productCode (std::move (productCodeToUse)),
      siteAddress (std::move (siteAddressToUse)),
      openUrl (std::move (openUrlToUse)),
      clock (clockToUse ? std::move (clockToUse) : makeWallClock())
{
    messageLabel = createTitleLabel();
    addSkinUser (messageLabel.get());
    addChildComponent (*messageLabel);
    messageLabel->setWantsKeyboardFocus (true);
    messageLabel->setJustificationType (juce::Justification::centredLeft);

    updateButton = std::make_unique<SystemButtonControl>();
    addChildComponent (*updateButton);
    addSkinUser (updateButton.get());
    updateButton->setText ("Update");
    updateButton->getButton().onClick = [this]
    {
        if (openUrl)
            openUrl (getInstallAddress());
    };
    updateButton->setExplicitFocusOrder (2);

    setTitle ("Plugin footer");
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);
}

Footer::~Footer() = default;

juce::String Footer::getInstallAddress() const
{
    // Joined with no separator, so siteAddress has to end in a slash.
    return siteAddress + "install/?products=" + productCode;
}

void Footer::showNewVersionNotice (const juce::String&, const juce::String& latest)
{
    if (! VersionNumber::isValid (latest))
        return;

    const auto text = "Update to " + latest;
    updateButton->setTitleAndDescription (text, {});
    updateButton->setText (text);
    // Must come before showMessage, whose call to resized() places the button only if it is
    // already visible.
    updateButton->setVisible (true);
    showMessage ("Version " + latest + " is available!");
}

void Footer::showMessage (const juce::String& text)
{
    // A second message replaces the first and starts its five seconds afresh.
    messageShownAt = clock();
    messageLabel->setVisible (true);
    messageLabel->setColour (juce::Label::textColourId, juce::Colour (0xFFF8F8F8));
    messageLabel->setText (text, juce::dontSendNotification);
    resized();
}

void Footer::hideExpiredMessage()
{
    // Strictly more: at 5000 ms the message still shows, at 5001 ms it goes. Its text stays in the
    // label, so getMessage still returns it.
    if (messageLabel->isVisible() && (double) (clock() - messageShownAt) / 1000.0 > messageSeconds)
        messageLabel->setVisible (false);
}

float Footer::getLineThickness() const
{
    const auto* sizes = getSkin() != nullptr ? getSkin()->getSizeReference() : nullptr;
    return sizes != nullptr ? sizes->getLineThickness() : 1.0f;
}

void Footer::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();
    const auto l = getLineThickness();
    const auto b = 0.15f * (float) w;
    const auto n = updateButton->isVisible() ? 1 : 0;
    const auto right = w - resizeCornerSize;

    // With w = 1000 and l = 1, right is 982 and b is 150: the label is 828 wide and the button
    // spans 832 to 982, leaving a gap of four line thicknesses. Without the button the label is
    // 978 wide.
    messageLabel->setBounds (0, 0, right - (int) ((float) n * b + 4.0f * l), h);

    if (n == 1)
        updateButton->setBounds (right - (int) b, 0, (int) b, h);
}

void Footer::paint (juce::Graphics& g)
{
    const auto l = getLineThickness();
    const auto path = ResizeIcon().getStrokePath ({ getLocalBounds().toFloat(), l });
    g.setColour (juce::Colour (0xFF5C5C5C));
    g.strokePath (path, juce::PathStrokeType (l, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

} // namespace Zenket::UI
