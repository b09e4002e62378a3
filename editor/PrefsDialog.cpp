#include "editor/PrefsDialog.h"

#include "editor/VmraXFadeLooperView.h"

PrefsDialog::PrefsDialog(VmraXFadeLooperView* view) : m_view(view) {}

PrefsDialog::~PrefsDialog() = default;

void PrefsDialog::Open() {}

bool PrefsDialog::IsOpen() const
{
    return false;
}

void PrefsDialog::Idle() {}

void PrefsDialog::WindowClosing() {}
