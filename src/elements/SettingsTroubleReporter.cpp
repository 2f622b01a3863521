/*
 * Turns a settings trouble into a log line and, for the first of its kind, an alert posted to the
 * scheduler. The reporter and the posted closure hold a plain pointer to the context, which must
 * therefore still exist when either runs.
 */
#include "SettingsTroubleReporter.h"

#include "Alerts.h"
#include "elements/CoreContext.h"
#include "platform/UserDefaults.h"

#include <QString>

#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

void SettingsTroubleReporter::install(CoreContext& context) {
  context.userDefaults().setTroubleHandler(SettingsTroubleReporter(context));
}

void SettingsTroubleReporter::operator()(const SettingsTrouble& trouble) {
  QString title;
  QString text;
  switch (trouble.kind) {
    case SettingsTrouble::Kind::keptUnreadableFile:
      context_->log(
          u"The settings file \"%1\" did not read cleanly; it was copied whole to \"%2\" before being written over"_s
              .arg(trouble.file, trouble.keptCopy));
      // The exchange sets the flag and gives back its former value: the first trouble reads false
      // and goes on to the alert, the second reads true and ends after its log line.
      if (std::exchange(toldKeptCopy_, true)) return;
      title = u"Some settings could not be read"_s;
      text =
          u"The settings file \"%1\" could not be read completely, so some settings may be missing. It was "
          u"copied whole to \"%2\" before Pelmora saved its settings again."_s.arg(trouble.file, trouble.keptCopy);
      break;
    case SettingsTrouble::Kind::notSaved:
      context_->log(u"The settings could not be saved to \"%1\": %2"_s.arg(trouble.file, trouble.reason));
      // This kind has a flag of its own, so an earlier alert about a kept copy does not silence
      // it.
      if (std::exchange(toldNotSaved_, true)) return;
      title = u"The settings could not be saved"_s;
      text =
          u"Pelmora could not save its settings to \"%1\": %2. It goes on with the current settings and tries "
          u"again at the next change; until a save succeeds, changes are lost when Pelmora quits."_s.arg(
              trouble.file, trouble.reason);
      break;
  }
  // The closure captures this local copy of the pointer rather than the reporter, so it does not
  // need the reporter to exist when it runs.
  CoreContext* context = context_;
  context->scheduler().post([context, title, text] {
    if (Alerts* alerts = context->alerts()) alerts->oneButtonAlert(title, text, u"OK"_s);
  });
}

}  // namespace pelmora
