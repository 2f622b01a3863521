#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace pelmora {

class ViewController;

// The browser's touch bar as data: which buttons exist for the accounts there are, in which order, and
// which are enabled. Download and Upload come with a cloud account, Show in File Manager with a local
// folder; their enabled states are the browser's three selection flags. Nothing draws it.
class TouchBarModel final : public QObject {
  Q_OBJECT

 public:
  // The narrow gap between the local button and the cloud ones.
  static constexpr QStringView fixedSpaceSmall = u"com.tamberlow.Pelmora.fixedSpaceSmall";

  struct Item {
    QString identifier;
    QString image;                      // the icon's asset name
    QString label;                      // the name the customisation shows
    void (ViewController::*command)();  // what a tap runs
  };

  explicit TouchBarModel(ViewController& browser);
  ~TouchBarModel() override;

  static QString customizationIdentifier();
  // The bar as it starts; the space only between the local and the cloud buttons.
  const QStringList& defaultItemIdentifiers() const { return defaultItems_; }
  // What a customised bar may hold: the buttons, without the space.
  const QStringList& allowedItemIdentifiers() const { return allowedItems_; }
  // The button of one of the three identifiers; none for any other.
  static std::optional<Item> item(QStringView identifier);
  bool isEnabled(QStringView identifier) const;
  // A tap: runs the button's command when it is enabled, and answers whether it ran.
  bool trigger(QStringView identifier);

 signals:
  // The buttons changed with the accounts.
  void rebuilt();
  void enabledChanged(const QString& identifier, bool enabled);

 private:
  void rebuild();

  ViewController& browser_;
  QStringList defaultItems_;
  QStringList allowedItems_;
};

}  // namespace pelmora
