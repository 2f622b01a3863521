#include "SelectionCommands.h"

#include "ViewController.h"

#include <QAction>
#include <QVariant>

namespace pelmora {

namespace {

struct CarriedElements {
  QList<std::weak_ptr<FileElement>> elements;
};

}  // namespace

}  // namespace pelmora

Q_DECLARE_METATYPE(pelmora::CarriedElements)

namespace pelmora {

SelectionCommands::SelectionCommands(ViewController& browser) : browser_(browser) {}

SelectionCommands::~SelectionCommands() = default;

void SelectionCommands::carry(QAction& action, const ElementList& elements) {
  CarriedElements carried;
  carried.elements.reserve(elements.size());
  for (const auto& element : elements) carried.elements.append(element);
  action.setData(QVariant::fromValue(carried));
}

bool SelectionCommands::carriesElements(const QAction* sender) {
  return sender != nullptr && sender->data().canConvert<CarriedElements>();
}

SelectionCommands::ElementList SelectionCommands::carried(const QAction* sender) {
  ElementList live;
  if (!carriesElements(sender)) return live;
  const auto carried = sender->data().value<CarriedElements>();
  live.reserve(carried.elements.size());
  for (const auto& weak : carried.elements) {
    if (auto element = weak.lock()) live.append(std::move(element));
  }
  return live;
}

// The commands themselves come with the multi-selection menu.
void SelectionCommands::newFolder(const QAction*) {}
void SelectionCommands::newFolderWithSelection(const QAction*) {}
void SelectionCommands::openSelected(const QAction*) {}
void SelectionCommands::getInfoSelected(const QAction*) {}
void SelectionCommands::showSelectedInFileManager(const QAction*) {}
void SelectionCommands::duplicateSelected(const QAction*) {}
void SelectionCommands::viewSelectedOnWeb(const QAction*) {}
void SelectionCommands::toggleStarredSelected(const QAction*) {}
void SelectionCommands::downloadSelected(const QAction*) {}
void SelectionCommands::downloadAndOpenSelected(const QAction*) {}
void SelectionCommands::cancelSelected(const QAction*) {}
void SelectionCommands::clearSelected(const QAction*) {}
void SelectionCommands::removeSelected(const QAction*, bool) {}

}  // namespace pelmora
