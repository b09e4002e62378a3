// One plug-in made as its entry point makes it, with its product editor,
// for the editor tests that drive it in-process: the test is the host.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "editor/VmraXFadeLooperView.h"
#include "gui/Manager.h"
#include "plugin/ParameterValues.h"
#include "testsupport/VstUnit.h"
#include "testsupport/GuiTestSupport.h"
#include "xfadelooper/VmraXFadeLooper.h"

namespace editortest
{
using guitest::HostRecorder;
using guitest::HostWindow;
using guitest::WaitFor;

class ProductInstance
{
public:
    explicit ProductInstance(bool effect)
    {
        std::unique_ptr<VmraXFadeLooperPlugin> unit;
        if (effect)
            unit = std::make_unique<VmraXFadeLooperEffect>();
        else
            unit = std::make_unique<VmraXFadeLooperSynth>();
        m_plugin = unit.get();
        m_view = new VmraXFadeLooperView(m_plugin);
        m_view->PostConstructor(false, VmraXFadeLooperView::kWidth, VmraXFadeLooperView::kHeight);
        m_vst = new VmraVstPlugin(&HostRecorder::Callback, std::move(unit));
        m_vst->setSampleRate(44100);
        m_vst->setBlockSize(256);
        m_vst->resume();
    }
    ~ProductInstance()
    {
        m_vst->dispatcher(effEditClose, 0, 0, nullptr, 0); // as hosts do, before effClose
        m_vst->dispatcher(effClose, 0, 0, nullptr, 0);
        delete m_vst; // and the instance with its editor
    }

    bool Open(HostWindow& host) { return m_vst->dispatcher(effEditOpen, 0, 0, host.Handle(), 0) != 0; }
    void Close() { m_vst->dispatcher(effEditClose, 0, 0, nullptr, 0); }
    void Idle() { m_vst->dispatcher(effEditIdle, 0, 0, nullptr, 0); }
    ProductInstance(const ProductInstance&) = delete;
    ProductInstance& operator=(const ProductInstance&) = delete;
    bool Until(const std::function<bool()>& condition, int timeoutMs = 8000)
    {
        return WaitFor(condition, timeoutMs, [&] { Idle(); });
    }
    // Idles a while: time for something that should not happen.
    void Settle(int ms = 300)
    {
        WaitFor([] { return false; }, ms, [&] { Idle(); });
    }
    bool Frames(long n, int timeoutMs = 20000)
    {
        long target = M()->FrameCount() + n;
        return Until([&] { return M()->FrameCount() >= target; }, timeoutMs);
    }
    // Renders a few blocks: a loaded sample takes effect on the audio thread.
    void Render(int blocks = 4)
    {
        std::vector<float> in(256, 0.0f), left(256), right(256);
        float* inputs[2] = {in.data(), in.data()};
        float* outputs[2] = {left.data(), right.data()};
        for (int i = 0; i < blocks; ++i)
            m_vst->processReplacing(inputs, outputs, 256);
    }
    bool LoadSample(const std::string& path)
    {
        if (AudioUnitSetProperty(m_plugin, kOrvoProperty_SamplePath, 0, 0, path.c_str(), path.size() + 1) != noErr)
            return false;
        bool loaded = m_vst->vendorSpecific(VmraVstPlugin::kWaitForLoadsSelector, 10000, nullptr, 0) == 1;
        Render();
        return loaded;
    }
    // The host sets a parameter to a plain value.
    void SetPlain(int index, float plain)
    {
        m_vst->setParameter(index, m_plugin->ToNormalised(index, plain));
    }
    float Plain(int index) const { return m_plugin->CurrentProgram()->GetParameter(index); }

    VmraXFadeLooperPlugin* Plugin() const { return m_plugin; }
    VmraVstPlugin* Vst() const { return m_vst; }
    VmraXFadeLooperView* View() const { return m_view; }
    VL::Manager* M() const { return m_view->GetManager(); }
    const VmraXFadeLooperView::Elements& E() const { return m_view->GetElements(); }

protected:
    VmraXFadeLooperPlugin* m_plugin;
    VmraVstPlugin* m_vst;
    VmraXFadeLooperView* m_view;
};
} // namespace editortest
