#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace torvex
{

/** The program's only look and feel: JUCE's V4 look with a dark grey
    scheme, the colours of the program's own panels by colour id, the four
    embedded Inter faces in place of the system's sans-serif face, and its
    own buttons, combo boxes, alert and menu fonts, slider text boxes and
    table header columns. Everything else is drawn as LookAndFeel_V4 draws
    it.

    The application object owns the one instance for the whole graphical
    session and installs it as JUCE's default look and feel at start-up; it
    must outlive every component that draws with it. Its colours and faces
    never change after construction, so getTypefaceForFont, which JUCE's
    typeface cache calls from whichever thread first measures or renders a
    font, only reads; everything else runs on the message thread. */
class TorvexLookAndFeel : public juce::LookAndFeel_V4
{
public:
    /** The program's own colour ids, which its views read with findColour. */
    enum ColourIds
    {
        /** JUCE's dark grey: the transport position display, table headers,
            text buttons and combo box outlines. */
        accentColourId = 0x2340000,
        /** Background of the channel column, channel strips, lanes, header
            bar, panels and tool windows. */
        panelBackgroundColourId = 0x2340001,
        /** Light grey text and marks: ruler, waveform views, labels and table
            headers. */
        panelHeaderColourId = 0x2340002,
        /** JUCE's light grey. */
        highlightColourId = 0x2340008,
        /** Translucent rows of the play-list and region tables and the middle
            panel. */
        rowBackgroundColourId = 0x2340009,
        /** Translucent yellow grid lines and ruler marks. */
        gridLineColourId = 0x234000a,
        /** On-colour of a channel strip's "S" and "I" buttons. */
        soloColourId = 0x234000b,
        /** On-colour of a channel strip's "M" button. */
        muteColourId = 0x234000c,
    };

    /** Where drawComboBox puts its arrow in a box of some height: a square
        at the box's left end, and the three points of the arrow's stroke. */
    struct ComboBoxArrow
    {
        /** Side and top of the square. */
        int size = 0, top = 0;
        /** Half the arrow's width, and the y of its middle. */
        int half = 0, centre = 0;
        /** The stroke: from start down to tip and up to end. */
        juce::Point<float> start, tip, end;
    };

    /** Sets up the scheme, the colours and the embedded faces. A face whose
        data cannot be read stays missing; fonts that would use it are left
        to JUCE's choice. */
    TorvexLookAndFeel();
    ~TorvexLookAndFeel() override;

    /** An embedded Inter face for fonts of the default sans-serif name or of
        the embedded family, chosen by bold and italic; every other font, and
        a face that is missing, is left to JUCE. */
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font& font) override;

    /** V4's button background with corners of 1 pixel; a button that is not
        connected to another is outlined in translucent white. */
    void drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    /** 20 pixels. */
    int getAlertWindowButtonHeight() override;
    /** Bold, 14 high. */
    juce::Font getAlertWindowTitleFont() override;
    /** 13 high. */
    juce::Font getAlertWindowMessageFont() override;
    /** 10 high. */
    juce::Font getAlertWindowFont() override;
    /** 13 high. */
    juce::Font getPopupMenuFont() override;

    /** 13 high, whatever the box's height. */
    juce::Font getComboBoxFont (juce::ComboBox& box) override;
    /** A flat box with the arrow at its left end, a hover circle behind the
        arrow, and square corners inside a ChoicePropertyComponent. */
    void drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown,
                       int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox& box) override;
    /** An empty label that lets every click through to the combo box. */
    juce::Label* createComboBoxTextBox (juce::ComboBox& box) override;
    /** The label to the right of the arrow square, one pixel in from the
        box's other edges, in the combo box font. */
    void positionComboBoxText (juce::ComboBox& box, juce::Label& label) override;
    /** A menu that opens at the mouse pointer, with the selected item
        visible and selected and items 20 pixels high. */
    juce::PopupMenu::Options getOptionsForComboBoxPopupMenu (juce::ComboBox& box, juce::Label& label) override;

    /** V4's slider text box in a font whose height is the number ending the
        slider's component name ("Master Volume Font 13"), else 11, drawing
        its digits in equal-width cells. */
    juce::Label* createSliderTextBox (juce::Slider& slider) override;

    /** V2's table header column, but the name is never squeezed: too long a
        name ends in an ellipsis. */
    void drawTableHeaderColumn (juce::Graphics& g, juce::TableHeaderComponent& header,
                                const juce::String& columnName, int columnId, int width, int height,
                                bool isMouseOver, bool isMouseDown, int columnFlags) override;

    /** The arrow square and stroke of a combo box of that height. */
    static ComboBoxArrow getComboBoxArrow (int boxHeight) noexcept;

    /** A face made from font file data, or null when the data holds no
        readable face (which JUCE's own function does not survive). */
    static juce::Typeface::Ptr createTypefaceFromData (const void* data, int size);

    /** Turns a plain slider into a decibel fader from -80 dB to maxDecibels:
        an invisible vertical bar showing only its white value text ("-∞ dB"
        at the bottom, else one decimal and " dB"), a cube-root travel that
        puts 0 dB about two thirds up, double-click and Alt-click back to
        0 dB, and velocity-sensitive dragging. The caller sets the value and
        its own handlers afterwards; a value turns into a gain as
        10^(dB / 20), and 0 at -100 dB or below. */
    static void configureVolumeSlider (juce::Slider* slider, double maxDecibels);

private:
    // Released in the reverse order: bold italic, italic, bold, regular.
    juce::Typeface::Ptr regularFace, boldFace, italicFace, boldItalicFace;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TorvexLookAndFeel)
};

} // namespace torvex
