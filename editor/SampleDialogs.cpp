#include "editor/SampleDialogs.h"

#include "editor/VmraXFadeLooperView.h"

SampleDialogs::SampleDialogs(VmraXFadeLooperView* view) : m_view(view) {}

SampleDialogs::~SampleDialogs() = default;

void SampleDialogs::Load() {}

void SampleDialogs::Save() {}

void SampleDialogs::Browse(bool) {}

void SampleDialogs::Idle() {}

void SampleDialogs::WindowClosing() {}
