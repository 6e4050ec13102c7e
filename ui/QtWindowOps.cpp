// SPDX-License-Identifier: MIT
#include "QtWindowOps.h"

#include <QAbstractButton>
#include <QPalette>
#include <QStatusBar>

#include <utility>

#include "QtText.h"
#include "ResponseText.h"
#include "ResponseView.h"
#include "StatusWording.h"
#include "WindowHandOff.h"
#include "WorkerLink.h"

namespace {

// Shows `text` as the status bar's message. Qt tells assistive technology of each change of
// the message (the bar's accessible name) and of none when the text is the one shown, so a
// status text that repeats the message (`bTellRepeat`) clears it first to be told again.
void ShowStatusMessage(QStatusBar& statusBar, const QString& text, bool bTellRepeat) {
    if (bTellRepeat && !text.isEmpty() && statusBar.currentMessage() == text) {
        statusBar.clearMessage();
    }
    statusBar.showMessage(text);
}

// Shows `state` in the TLS field: black on amber, whatever the desktop's colours, when the
// certificate was not checked or the connection was cut short, so that the warning stays
// readable under a dark scheme too; otherwise in the status bar's colours. No state empties it.
void ShowTlsField(StatusField& field, const std::optional<korvanel::TlsState>& state) {
    const bool bWarning = state.has_value() && (!state->bVerified || state->bCutShort);
    QPalette palette =
        field.parentWidget() != nullptr ? field.parentWidget()->palette() : field.palette();
    if (bWarning) {
        palette.setColor(QPalette::WindowText, QColor(0, 0, 0));
        palette.setColor(QPalette::Window, QColor(0xFF, 0xD5, 0x4F));
    }
    field.setPalette(palette);
    field.setAutoFillBackground(bWarning);
    field.SetValue(state.has_value() ? ToQString(korvanel::TlsStateText(*state)) : QString());
}

// Shows a frame's step: its rows in the view, its state in the TLS field, then its status text
// or count in the status bar, each on its widget as long as that is there.
std::function<void(WindowFrame::Step&)> ShowingSteps(QPointer<ResponseView> view,
                                                     QPointer<QStatusBar> statusBar,
                                                     QPointer<StatusField> tlsField) {
    return [view, statusBar, tlsField](WindowFrame::Step& step) {
        if (step.hasText && view) {
            view->ShowText(std::move(step.text), step.textEnd);
        }
        if (step.hasTls && tlsField) {
            ShowTlsField(*tlsField, step.tls);
        }
        if (step.hasStatus && statusBar) {
            ShowStatusMessage(*statusBar, step.status, !step.bCount);
        }
    };
}

}  // namespace

QtWindowOps::QtWindowOps(QWidget* window, QStatusBar* statusBar, ResponseView* responseView,
                         QAbstractButton* submitButton, StatusField* tlsField)
    : m_windowThread(std::this_thread::get_id()),
      m_window(window),
      m_statusBar(statusBar),
      m_responseView(responseView),
      m_submitButton(submitButton),
      m_tlsField(tlsField),
      m_handOff(std::make_shared<WindowHandOff>(responseView,
                                                ShowingSteps(responseView, statusBar, tlsField))) {}

QtWindowOps::~QtWindowOps() = default;

void QtWindowOps::OnWindowThread(const korvanel::WorkerLink* run, const std::function<void()>& op) {
    const std::function<void()> guarded = [&] {
        if (run == nullptr || !run->IsStopped()) {
            op();
        }
    };
    if (std::this_thread::get_id() == m_windowThread) {
        guarded();
        return;
    }
    if (run != nullptr && run->IsStopped()) {
        return;
    }
    WindowHandOff::RunAndWait(guarded);
}

void QtWindowOps::Flush() {
    m_handOff->ApplyFrame();
}

void QtWindowOps::ShowStatus(const korvanel::WorkerLink* run, std::u16string_view text,
                             bool bCount) {
    if (std::this_thread::get_id() != m_windowThread) {
        bool left = false;
        m_handOff->LeaveForFrame(run, [&](WindowFrame& frame) {
            if (!bCount && frame.nStatus >= kMaxWaitingStatus) {
                return;
            }
            WindowFrame::Step& step = frame.Open();
            if (!bCount) {
                ++frame.nStatus;
            }
            step.status = ToQString(text);
            step.hasStatus = true;
            step.bCount = bCount;
            left = true;
        });
        if (left) {
            return;
        }
    }
    // On the window thread, or a worker whose status texts would pile up: shown now, after
    // everything that waits.
    OnWindowThread(run, [&] {
        Flush();
        if (m_statusBar) {
            ShowStatusMessage(*m_statusBar, ToQString(text), !bCount);
        }
    });
}

void QtWindowOps::Report(const korvanel::WorkerLink* run, const korvanel::TransferFact& fact) {
    ShowStatus(run, korvanel::FactText(fact), korvanel::IsCount(fact));
}

void QtWindowOps::SetStatusText(const korvanel::WorkerLink* run, std::u16string_view text) {
    ShowStatus(run, text, false);
}

void QtWindowOps::SetCountText(const korvanel::WorkerLink* run, std::u16string_view text) {
    ShowStatus(run, text, true);
}

void QtWindowOps::ShowResponseText(const korvanel::WorkerLink* run,
                                   const std::shared_ptr<const korvanel::ResponseText>& text) {
    if (std::this_thread::get_id() != m_windowThread) {
        m_handOff->LeaveForFrame(run, [&](WindowFrame& frame) {
            WindowFrame::Step& step = frame.Open();
            step.text = text;
            step.textEnd = text != nullptr ? text->Appended() : 0;
            step.hasText = true;
        });
        return;
    }
    OnWindowThread(run, [&] {
        Flush();
        if (m_responseView) {
            m_responseView->ShowText(text);
        }
    });
}

void QtWindowOps::ShowTlsState(const korvanel::WorkerLink* run,
                               const std::optional<korvanel::TlsState>& state) {
    if (std::this_thread::get_id() != m_windowThread) {
        m_handOff->LeaveForFrame(run, [&](WindowFrame& frame) {
            WindowFrame::Step& step = frame.Open();
            step.tls = state;
            step.hasTls = true;
        });
        return;
    }
    OnWindowThread(run, [&] {
        Flush();
        if (m_tlsField) {
            ShowTlsField(*m_tlsField, state);
        }
    });
}

void QtWindowOps::EnableSubmit(const korvanel::WorkerLink* run, bool enable) {
    OnWindowThread(run, [&] {
        Flush();
        if (m_submitButton) {
            m_submitButton->setEnabled(enable);
        }
    });
}

void QtWindowOps::RunOnWindowThread(const korvanel::WorkerLink* run,
                                    const std::function<void()>& fn) {
    OnWindowThread(run, [&] {
        Flush();
        if (m_window) {
            fn();
        }
    });
}
