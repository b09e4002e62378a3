/*
 * Builds the widget test layout into a manager and gives its displays something to show.
 * DisplayData's constructor fills the waveform overview and the playback record with fixed values.
 * BuildWidgetLayout sets fonts, window size, banner and background, then adds either six big knobs
 * or a small knob for every parameter outside the envelope sections, followed by the two ADSR
 * groups, the loop sliders, the waveform and calibration displays, a button and a render-task
 * probe. The displays and the button hold pointers into the DisplayData, so it must outlive them.
 * The returned WidgetLayout only records pointers to what was added.
 */
#include "testsupport/WidgetLayout.h"

#include <cmath>
#include <cstdio>
#include <thread>

#include "gui/Font.h"
#include "plugin/VmraAuBase.h"
#include "plugin/VmraListener.h"
#include "xfadelooper/ParamInfo.h"

namespace widgettest
{
DisplayData::DisplayData()
{
    // A loop of decaying bursts, its play head at 0.3 and a crossfade
    // partner at 0.7 at half its gain; not recording.
    for (int i = 0; i < VL::WaveformDisplay::kColumns; ++i)
    {
        // The |sin| term rises and falls once every 64 columns, and the (i % 64) factor shrinks
        // each burst from full height to 0.4 of it; for example i = 32 gives 0.85 * 1 * 0.7 =
        // 0.595.
        double level = 0.85 * std::fabs(std::sin(i * M_PI / 64.0)) * (1.0 - 0.6 * (i % 64) / 64.0);
        // Each column is two points at x = i, one at -level and one at +level, so every column
        // takes four floats.
        overview[4 * i + 0] = static_cast<float>(i);
        overview[4 * i + 1] = static_cast<float>(-level);
        overview[4 * i + 2] = static_cast<float>(i);
        overview[4 * i + 3] = static_cast<float>(level);
    }
    data.playPosition = 0.3f;
    data.playGain = 1.0f;
    data.crossfadePosition = 0.7f;
    data.crossfadeGain = 0.5f;
    data.recordPosition = 0.5f;
    data.recordGain = 0.0f;
    data.tempo = 120.0;
    data.timeSigNumerator = 4.0f;
    data.timeSigDenominator = 4;
    // The calibration display is given the address of this field, so changing it after the layout
    // is built changes what the display is pointed at.
    loopSeconds = 2.0f;
}

namespace
{
// The button callback: the void pointer is the DisplayData passed alongside countPress when the
// button is made. A relaxed increment is enough because the count orders no other memory.
void countPress(VL::Button*, void* display)
{
    static_cast<DisplayData*>(display)->buttonPresses.fetch_add(1, std::memory_order_relaxed);
}

// Every knob uses the layout's shared renderer, so the renderer must exist before the first call.
// Knobs are appended to layout.knobs in the order they are made.
VL::OrvoKnob* knob(VL::Manager* m, WidgetLayout& layout, VL::Group* group, int param, const char* label, float x,
                   float y, float size)
{
    VL::OrvoKnob* k = new VL::OrvoKnob(m, layout.renderer, param, label, x, y, size);
    group->AddChild(k);
    layout.knobs.push_back(k);
    return k;
}

VL::OrvoSlider* slider(VL::Manager* m, WidgetLayout& layout, int param, float y, VL::OrvoSlider::Direction direction,
                       float line, const VL::Vec4& colour)
{
    // Every slider starts at x 380 and is 420 wide, the same span as the waveform display, so the
    // sliders line up with it.
    VL::OrvoSlider* s = new VL::OrvoSlider(m, param, 380, y, 420, 15, VL::Slider::kHorizontal, colour, direction, line);
    m->RootGroup()->AddChild(s);
    layout.sliders.push_back(s);
    return s;
}

// The parameters the two envelope sections have knobs for (all of theirs
// but the spare slots).
bool inEnvelopeSection(int param)
{
    // This relies on each envelope section's parameters being contiguous indices. The two unused
    // slots inside those ranges are left out, so they still get small knobs in the full layout.
    return ((param >= kParam_Attack && param <= kParam_Sustain) ||
            (param >= kParam_FilterEnvAttack && param <= kParam_FilterEnvSustain)) &&
           param != kParam_Unused13 && param != kParam_Unused25;
}
} // namespace

WidgetLayout BuildWidgetLayout(VL::Manager* manager, DisplayData* display, const WidgetOptions& options)
{
    WidgetLayout layout;
    // An empty fontPath falls back to the default font file.
    std::string path = options.fontPath.empty() ? VL::Font::DefaultFontPath() : options.fontPath;
    // Both fonts come from the same file: size 12 is the main font and size 10 the label font.
    VL::Font* main = VL::Font::Create({{path, 12}});
    VL::Font* label = VL::Font::Create({{path, 10}});
    manager->SetFonts(main, label, nullptr);
    manager->SetWindowSize(kEditorWidth, kEditorHeight);
    // With a height of 490 this puts the banner at 460.
    manager->m_bannerPosition = kEditorHeight - 30;
    manager->m_backgroundColour[0] = 0.08f;
    manager->m_backgroundColour[1] = 0.10f;
    manager->m_backgroundColour[2] = 0.14f;
    VL::Group* root = manager->RootGroup();
    // A single renderer serves every knob and both ADSR groups. An empty skin is passed as nullptr
    // rather than as an empty path.
    layout.renderer = new VL::OrvoKnobRenderer(manager, options.skin.empty() ? nullptr : options.skin.c_str());

    if (!options.full)
    {
        // Six big knobs in a row at y 330, spaced 100 apart starting at x 30.
        layout.pulseWidth = knob(manager, layout, root, kParam_PulseWidth, "PW", 30, 330, kBigKnob);
        layout.volume = knob(manager, layout, root, kParam_Volume, "Vol", 130, 330, kBigKnob);
        layout.filterType = knob(manager, layout, root, kParam_FilterType, "Type", 230, 330, kBigKnob);
        layout.saturation = knob(manager, layout, root, kParam_SaturationOnOff, "Sat", 330, 330, kBigKnob);
        layout.bendRange = knob(manager, layout, root, kParam_PitchWheelRange, "Bend", 430, 330, kBigKnob);
        layout.cutoff = knob(manager, layout, root, kParam_FilterCutoff, "Cut", 530, 330, kBigKnob);
    }
    else
    {
        // Every other parameter (74) in rows of 19 small knobs, a titled
        // group a row: 88 knobs with the envelope sections.
        int placed = 0;
        // A new titled row is made when placed reaches 0, 19, 38 and so on, so row is never null
        // when a knob is added. The 74 knobs give three full rows and a fourth row of 17.
        VL::NamedGroup* row = nullptr;
        for (int param = 0; param < kNumParams; ++param)
        {
            if (inEnvelopeSection(param))
                continue;
            if (placed % 19 == 0)
            {
                char name[16];
                snprintf(name, sizeof name, "Row %d", placed / 19 + 1);
                row = new VL::NamedGroup(manager, name, 4);
                // Rows step down 46 from y 400: row 1 is at 400, row 2 at 354, row 3 at 308 and
                // row 4 at 262.
                row->SetPosition(VL::Vec3(30, 400.0f - 46.0f * static_cast<float>(placed / 19), 0));
                root->AddChild(row);
            }
            // Within a row each knob sits 40 to the right of the previous one, so x runs from 0 to
            // 720.
            knob(manager, layout, row, param, ParamShortLabel(param), 40.0f * static_cast<float>(placed % 19), 0,
                 25);
            ++placed;
        }
    }

    const float envelopeY = options.full ? 130 : 150;
    layout.amplitude = new VL::AdsrGroup(manager, "Amplitude", layout.renderer, kParam_Attack, 25, -1);
    layout.amplitude->SetPosition(VL::Vec3(40, envelopeY, 0));
    root->AddChild(layout.amplitude);
    layout.filterEnv = new VL::AdsrGroup(manager, "Filter Env", layout.renderer, kParam_FilterEnvAttack, 25, 5);
    layout.filterEnv->SetPosition(VL::Vec3(200, envelopeY, 0));
    root->AddChild(layout.filterEnv);
    // Seven knobs from each group are appended. The full layout then holds 74 + 14 = 88 knobs, and
    // the test layout 6 + 14 = 20.
    for (VL::AdsrGroup* group : {layout.amplitude, layout.filterEnv})
        for (int i = 0; i < 7; ++i)
            layout.knobs.push_back(group->Knob(i));

    const VL::Vec4 white(0.9f, 0.9f, 1.0f, 1.0f), orange(1.0f, 0.6f, 0.1f, 1.0f);
    // The waveform spans y 80 to 180. Loop start sits at 185 pointing down with a line, and loop
    // end sits at 60 pointing up.
    layout.loopStart = slider(manager, layout, kParam_LoopStart, 185, VL::OrvoSlider::kPointsDown, 105, white);
    layout.loopEnd = slider(manager, layout, kParam_LoopEnd, 60, VL::OrvoSlider::kPointsUp, 0, white);
    if (options.full)
    {
        // These two sliders get no named field and are reachable only through layout.sliders.
        slider(manager, layout, kParam_StartOffset, 200, VL::OrvoSlider::kPointsDown, 0, orange);
        slider(manager, layout, kParam_Crossfade, 45, VL::OrvoSlider::kPointsUp, 0, orange);
    }
    // The waveform is given the record by pointer, so later writes to display->data reach it.
    layout.waveform = new VL::WaveformDisplay(manager, 380, 80, 420, 100, &display->data);
    layout.waveform->Set(display->overview);
    root->AddChild(layout.waveform);

    layout.calibration =
        new VL::CalibrationDisplay(manager, 40, 40, 100, 40, &display->data, &display->loopSeconds);
    root->AddChild(layout.calibration);
    // The help text is registered with the manager, and the returned id is handed to the button.
    layout.button = new VL::OrvoButton(manager, "Load", &countPress, display, 200, 40, 80, 24,
                                       manager->AddHelpString("Loads a sample"));
    root->AddChild(layout.button);

    layout.probe = new guitest::RenderTaskProbe(manager);
    // Added as an effect so that work given to RunOnRenderTask runs on the render task.
    manager->AddEffect(layout.probe);
    return layout;
}

// ---- WidgetEditor ---------------------------------------------------------------------

WidgetEditor::WidgetEditor(VmraAuBase* unit, WidgetOptions options)
    : guitest::LayoutEditor(unit), m_options(std::move(options))
{
}

WidgetEditor::~WidgetEditor()
{
    // Called here, while m_display still exists, because the displays and the button hold pointers
    // into it and it is destroyed once this body ends.
    close();
}
} // namespace widgettest
