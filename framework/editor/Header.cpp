/*
 * Builds the editor's top bar, lays it out and turns presses into calls on the Listener; the logo
 * alone bypasses it and opens the site address directly. The constructor creates the controls,
 * puts them in one inner content component and wires their clicks. State comes back through
 * setPresetName, setUndoEnabled and setRedoEnabled. Fonts and margin are taken from the skin, so
 * resized() has to run again once a skin is set.
 */
#include "framework/editor/Header.h"

#include "framework/editor/Artwork.h"
#include "framework/ui/Skin.h"

#include <algorithm>

namespace Zenket::UI
{

namespace
{
    // Returns null for a null pointer or text that is not well-formed XML; callers test the result
    // and then leave their button without an image.
    std::unique_ptr<juce::Drawable> parseSvg (const char* svg)
    {
        if (svg == nullptr)
            return nullptr;

        const auto xml = juce::XmlDocument::parse (juce::String::fromUTF8 (svg));
        return xml != nullptr ? juce::Drawable::createFromSVG (*xml) : nullptr;
    }

    float marginOf (const Skin* skin)
    {
        const auto* sizes = skin != nullptr ? skin->getSizeReference() : nullptr;
        return sizes != nullptr ? sizes->getMargin() : 1.0f;
    }
}

//==============================================================================
AppNameButton::AppNameButton (juce::String name, const juce::String& version)
    : UIButton ("App name"), productName (std::move (name)), versionText ("v" + version)
{
}

void AppNameButton::paint (juce::Graphics& g)
{
    auto* currentSkin = getSkin();

    // The fonts come from the skin, so nothing is drawn without one.
    if (currentSkin == nullptr)
        return;

    const auto h = (float) getHeight();
    const auto w = getWidth();

    // At h = 40 the name is 34 high in a box starting at y = -6, and the version below is 18 high
    // with its box ending at y = 38. The lower bound keeps the font height positive while the
    // button has no height.
    g.setFont (currentSkin->getBoldFont().withHeight (std::clamp (0.85f * h, 0.1f, 10000.0f)));
    g.setColour (juce::Colour (0xFFF8F8F8));
    g.drawFittedText (productName, (int) (0.1f * h), (int) (-0.16f * h), w, (int) (0.85f * h),
                      juce::Justification::topLeft, 1, 0.0f);

    g.setFont (currentSkin->getRegularFont().withHeight (std::max (0.1f, 0.45f * h)));
    g.setColour (juce::Colour (0xFF00B8F8));
    g.drawFittedText (versionText, (int) (0.1f * h), (int) (-0.05f * h), w, (int) h, juce::Justification::bottomLeft,
                      1, 0.0f);
}

std::unique_ptr<juce::AccessibilityHandler> AppNameButton::createAccessibilityHandler()
{
    // The ignored role keeps this button out of what screen readers present, though it still takes
    // clicks.
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::ignored);
}

//==============================================================================
Header::Header (Listener* listenerToUse, const char* appIconSvg, const juce::String& productName,
                const juce::String& version, juce::String siteAddressToUse, UrlOpener openUrlToUse)
    : listener (listenerToUse),
      content (std::make_unique<juce::Component>()),
      appIcon (std::make_unique<juce::DrawableButton> ("App icon", juce::DrawableButton::ImageStretched)),
      logo (std::make_unique<juce::DrawableButton> ("ZENKET logo", juce::DrawableButton::ImageStretched)),
      appName (std::make_unique<AppNameButton> (productName, version)),
      dice (std::make_unique<SystemButtonControl>()),
      undo (std::make_unique<SystemButtonControl>()),
      redo (std::make_unique<SystemButtonControl>()),
      previousPreset (std::make_unique<ArrowButtonControl> (0.5f)),
      nextPreset (std::make_unique<ArrowButtonControl> (0.0f)),
      currentPreset (std::make_unique<SystemButtonControl>()),
      diceIcon (std::make_shared<DiceIcon>()),
      undoIcon (std::make_shared<UndoIcon>()),
      redoIcon (std::make_shared<RedoIcon>()),
      siteAddress (std::move (siteAddressToUse)),
      openUrl (std::move (openUrlToUse))
{
    setTitle ("Plugin header");
    // Makes the focus positions 1 to 9 below count within the header only, apart from the order
    // the editor gives its own children.
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);

    addSkinUser (appName.get());
    appIcon->setEnabled (false);

    // One drawable for every state, so the disabled icon looks enabled.
    if (auto icon = parseSvg (appIconSvg))
        appIcon->setImages (icon.get(), icon.get(), icon.get(), icon.get());

    // The button keeps its own copies of the drawable, so this one may be destroyed at the end of
    // the statement.
    if (auto image = parseSvg (Artwork::logoSvg))
        logo->setImages (image.get());

    logo->setTitle ("ZENKET logo");
    logo->setDescription ("Open the ZENKET website in your web browser");

    dice->setTitleAndDescription ("Dice button", "Randomize parameters");
    undo->setTitleAndDescription ("Undo button", "Undo last action");
    redo->setTitleAndDescription ("Redo button", "Redo last action");
    currentPreset->setTitleAndDescription ("Preset button", "Open preset browser");
    previousPreset->setTitleAndDescription ("Previous preset button", "Load previous preset");
    nextPreset->setTitleAndDescription ("Next preset button", "Load next preset");

    addSkinUser (dice.get());
    addSkinUser (undo.get());
    addSkinUser (redo.get());
    dice->setIcon (diceIcon);
    undo->setIcon (undoIcon);
    redo->setIcon (redoIcon);
    addSkinUser (currentPreset.get());
    addAndMakeVisible (*content);
    addSkinUser (previousPreset.get());
    addSkinUser (nextPreset.get());
    // The arrows lie on top of the preset button, which must still be painted behind them.
    previousPreset->setOpaque (false);
    nextPreset->setOpaque (false);

    // The sequence sets the stacking as well as the focus order, since a child added later lies in
    // front. The arrows must follow currentPreset: resized() puts them inside its bounds, and
    // behind it they would be covered and get no clicks.
    const std::pair<juce::Component*, int> order[] { { appIcon.get(), 1 },        { appName.get(), 2 },
                                                     { currentPreset.get(), 3 },  { previousPreset.get(), 4 },
                                                     { nextPreset.get(), 5 },     { dice.get(), 6 },
                                                     { undo.get(), 7 },           { redo.get(), 8 },
                                                     { logo.get(), 9 } };

    for (auto [component, position] : order)
    {
        content->addAndMakeVisible (*component);
        component->setExplicitFocusOrder (position);
    }

    // Has to match the initial undoEnabled = false. setUndoEnabled skips an unchanged value, so if
    // undo started out enabled, a first call with false would leave it that way.
    undo->getButton().setEnabled (false);
    redo->getButton().setEnabled (false);
    undo->setEnabledAmount (0.0f);
    redo->setEnabledAmount (0.0f);

    // Wraps a Listener method as a click handler. The inner lambda copies the method pointer, so
    // it outlives this local helper, and it tests the listener at each click, so a null listener
    // just makes the buttons do nothing.
    const auto forward = [this] (void (Listener::*operation)())
    {
        return [this, operation]
        {
            if (listener != nullptr)
                (listener->*operation)();
        };
    };

    appName->onClick = forward (&Listener::appNameClicked);
    dice->getButton().onClick = forward (&Listener::randomiseClicked);
    undo->getButton().onClick = forward (&Listener::undoClicked);
    redo->getButton().onClick = forward (&Listener::redoClicked);
    currentPreset->getButton().onClick = forward (&Listener::presetBrowserClicked);
    previousPreset->getButton().onClick = forward (&Listener::previousPresetClicked);
    nextPreset->getButton().onClick = forward (&Listener::nextPresetClicked);

    logo->onClick = [this]
    {
        if (openUrl)
            openUrl (siteAddress);
    };
}

Header::~Header() = default;

void Header::setPresetName (const juce::String& name)
{
    // Nothing is compared here; the editor's regular pass calls this only when the name has
    // changed.
    presetName = name;
    currentPreset->setText (name);
}

void Header::setUndoEnabled (bool enabled)
{
    if (enabled == undoEnabled)
        return;

    undoEnabled = enabled;
    undo->setEnabledAmount (enabled ? 1.0f : 0.0f);
    undo->getButton().setEnabled (enabled);
}

void Header::setRedoEnabled (bool enabled)
{
    redo->setEnabledAmount (enabled ? 1.0f : 0.0f);
    redo->getButton().setEnabled (enabled);
}

void Header::resized()
{
    const auto m = marginOf (getSkin());
    // The children are laid out from the content's size, so its bounds come first. A 1000 x 44
    // header with margin 2 gives a content of 996 x 40, with the icon at 0 to 40 and the logo at
    // 956 to 996.
    content->setBounds ((int) m, (int) m, (int) ((float) getWidth() - 2.0f * m), (int) ((float) getHeight() - 2.0f * m));

    const auto w = content->getWidth();
    const auto h = content->getHeight();

    appIcon->setBounds (0, 0, h, h);
    logo->setBounds (w - h, 0, h, h);

    const auto p = 0.25f * (float) w;
    // Continuing with w = 996: p is 249 and the button is centred at x = 373, ending at 622.
    currentPreset->setBounds ((int) (((float) w - p) * 0.5f), 0, (int) p, h);
    const auto preset = currentPreset->getBounds().toFloat();

    // Arrow size follows the light font: at height 20, a is 16, and each arrow sits 4 pixels
    // inside its end of the preset button. Without a skin the arrows have no size.
    const auto a = getSkin() != nullptr ? 0.8f * getSkin()->getLightFont().getHeight() : 0.0f;
    const auto arrowY = preset.getY() + preset.getHeight() * 0.5f - 0.5f * a;
    previousPreset->setBounds ((int) (preset.getX() + 0.25f * a), (int) arrowY, (int) a, (int) a);
    nextPreset->setBounds ((int) (preset.getRight() - 1.25f * a), (int) arrowY, (int) a, (int) a);

    // Fills the space between icon and preset button, so both must be placed before this.
    appName->setBounds (appIcon->getRight(), 0, currentPreset->getX() - appIcon->getRight(), h);

    auto x = currentPreset->getRight();

    // Square buttons in a row from the preset's right edge: 622, 662 and 702 in the example.
    for (auto* button : { dice.get(), undo.get(), redo.get() })
    {
        button->setBounds (x, 0, h, h);
        x += h;
    }
}

} // namespace Zenket::UI
