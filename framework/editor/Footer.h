#pragma once

#include "framework/editor/UrlOpener.h"
#include "framework/ui/Labels.h"
#include "framework/ui/SkinUser.h"
#include "framework/ui/controls/ButtonControls.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace Zenket::UI
{

/** The thin bar along the bottom of the editor: the resize mark, a message shown for five
    seconds (a newer version, or why a restored state was refused), and the "Update to X"
    button that stays once a newer version was announced and opens the install page.
    Message thread only.
*/
class Footer : public juce::Component,
               public SkinUser
{
public:
    static constexpr double messageSeconds = 5.0;

    /** The update button opens siteAddress + "install/?products=" + productCode. */
    Footer (juce::String productCode, juce::String siteAddress, UrlOpener openUrl, MillisecondClock clock);
    ~Footer() override;

    /** Shows the notice for latest. A version that is not digits and dots (bounded in
        length, as the web services check it) is not shown: it comes from a server. */
    void showNewVersionNotice (const juce::String& current, const juce::String& latest);

    /** Shows a message for five seconds, without touching the update button. */
    void showMessage (const juce::String& text);

    /** Hides the message once it has been shown for more than five seconds. */
    void hideExpiredMessage();

    bool isMessageShown() const { return messageLabel->isVisible(); }
    juce::String getMessage() const { return messageLabel->getText(); }
    SystemButtonControl& getUpdateButton() noexcept { return *updateButton; }
    juce::Label& getMessageLabel() noexcept { return *messageLabel; }
    juce::String getInstallAddress() const;

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    float getLineThickness() const;

    juce::String productCode, siteAddress;
    UrlOpener openUrl;
    MillisecondClock clock;
    std::unique_ptr<SystemButtonControl> updateButton;
    std::unique_ptr<TitleLabel> messageLabel;
    juce::int64 messageShownAt = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Footer)
};

} // namespace Zenket::UI
