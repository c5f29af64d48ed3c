// The backup label: where it comes from; the rules that clean it belong to the archive's name.
#include "run/backup_label.h"

#include "ui/label_dialog.h"

Text ObtainLabel(const Text& defaultLabel, bool silent) {
  const Text cleanDefault = SanitizeLabel(defaultLabel);
  if (silent) return cleanDefault;
  return SanitizeLabel(
      AskText(u"Backup caption", u"Set label for this backup. 64 characters max: ", cleanDefault));
}
