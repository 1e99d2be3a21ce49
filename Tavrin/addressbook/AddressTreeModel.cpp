/*
 * Exposes a TAddressBookSnapshot to Qt views as two read-only models. In the tree model each
 * index's internal id is a snapshot node number. So index, parent and rowCount answer from the
 * snapshot's Parent, Row, ChildCount and Child lookups without keeping any per-row objects, and
 * the invisible root has one row, node 0. The search model is a flat list whose internal ids are
 * the node numbers given to SetResults. Both read the snapshot by reference, so Reload or
 * SetResults must run after the snapshot is rebuilt and before a view asks for rows again.
 */
#include "AddressTreeModel.h"

namespace {

// Copies by explicit length, because a view into the snapshot's shared text buffer has no
// terminating zero after it.
QString ToQString(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

TAddressTreeModel::TAddressTreeModel(const TAddressBookSnapshot& snapshot, QObject* parent)
    : QAbstractItemModel(parent), snapshot_(snapshot) {}

// An empty reset is enough: the model keeps no rows of its own, so the reset signals make views
// drop every index and ask the rebuilt snapshot again.
void TAddressTreeModel::Reload() {
  beginResetModel();
  endResetModel();
}

void TAddressTreeModel::SetIcons(QIcon contact, QIcon group) {
  contactIcon_ = std::move(contact);
  groupIcon_ = std::move(group);
}

// The invisible root maps to kNone; callers check validity before they hand a node to the
// snapshot's lookups.
uint32_t TAddressTreeModel::NodeOf(const QModelIndex& index) {
  return index.isValid() ? static_cast<uint32_t>(index.internalId()) : TAddressBookSnapshot::kNone;
}

QModelIndex TAddressTreeModel::IndexOfNode(uint32_t node) const {
  if (node >= snapshot_.NodeCount()) return QModelIndex();
  // The row is the node's position among its parent's children; the root's row 0 matches the
  // single top-level row that index() gives.
  return createIndex(static_cast<int>(snapshot_.Row(node)), 0, static_cast<quintptr>(node));
}

QModelIndex TAddressTreeModel::index(int row, int column, const QModelIndex& parent) const {
  if (row < 0 || column != 0) return QModelIndex();
  // The top level holds only the snapshot root, node 0, so any other top-level row is invalid, and
  // so is every row of an empty snapshot.
  if (!parent.isValid()) return row == 0 && snapshot_.NodeCount() > 0 ? createIndex(0, 0, quintptr(0)) : QModelIndex();
  uint32_t node = NodeOf(parent);
  if (static_cast<uint32_t>(row) >= snapshot_.ChildCount(node)) return QModelIndex();
  // For example, row 2 under a node whose children begin at slot 10 of the child list yields the
  // node id stored in slot 12.
  return createIndex(row, 0, static_cast<quintptr>(snapshot_.Child(node, static_cast<uint32_t>(row))));
}

QModelIndex TAddressTreeModel::parent(const QModelIndex& child) const {
  if (!child.isValid()) return QModelIndex();
  uint32_t parent = snapshot_.Parent(NodeOf(child));
  // The root's parent is kNone, which maps back to the invisible root.
  return parent == TAddressBookSnapshot::kNone ? QModelIndex() : IndexOfNode(parent);
}

int TAddressTreeModel::rowCount(const QModelIndex& parent) const {
  if (!parent.isValid()) return snapshot_.NodeCount() > 0 ? 1 : 0;
  // Only column 0 has children, matching a columnCount of 1.
  if (parent.column() != 0) return 0;
  return static_cast<int>(snapshot_.ChildCount(NodeOf(parent)));
}

int TAddressTreeModel::columnCount(const QModelIndex&) const { return 1; }

// Answered through rowCount, so the expand arrow shows exactly when ChildCount is nonzero.
bool TAddressTreeModel::hasChildren(const QModelIndex& parent) const { return rowCount(parent) > 0; }

QVariant TAddressTreeModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return QVariant();
  uint32_t node = NodeOf(index);
  switch (role) {
    case Qt::DisplayRole:
      return ToQString(snapshot_.Name(node));
    case Qt::DecorationRole:
      return snapshot_.Kind(node) == snkContact ? contactIcon_ : groupIcon_;
    case Qt::ToolTipRole:
      // Only nodes with an address get a tooltip; an empty QVariant shows none.
      return snapshot_.Email(node).empty() ? QVariant() : QVariant(ToQString(snapshot_.Email(node)));
    // Lets the dialog map a selected row back to its snapshot node.
    case kNodeIdRole:
      return QVariant::fromValue(node);
    default:
      return QVariant();
  }
}

Qt::ItemFlags TAddressTreeModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  // Marking leaves lets views skip asking them for children.
  if (snapshot_.ChildCount(NodeOf(index)) == 0) flags |= Qt::ItemNeverHasChildren;
  return flags;
}

TSearchResultModel::TSearchResultModel(const TAddressBookSnapshot& snapshot, QObject* parent)
    : QAbstractItemModel(parent), snapshot_(snapshot) {}

void TSearchResultModel::SetResults(std::vector<uint32_t> nodes) {
  // Resetting around the swap keeps views from holding rows that refer to the old result list.
  beginResetModel();
  results_ = std::move(nodes);
  endResetModel();
}

QModelIndex TSearchResultModel::index(int row, int column, const QModelIndex& parent) const {
  // Results have no children: any valid parent, another column, or a row beyond the list gives an
  // invalid index.
  if (parent.isValid() || column != 0 || row < 0 || static_cast<size_t>(row) >= results_.size()) return QModelIndex();
  return createIndex(row, 0, static_cast<quintptr>(results_[static_cast<size_t>(row)]));
}

QModelIndex TSearchResultModel::parent(const QModelIndex&) const { return QModelIndex(); }

int TSearchResultModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(results_.size());
}

int TSearchResultModel::columnCount(const QModelIndex&) const { return 1; }

QVariant TSearchResultModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return QVariant();
  uint32_t node = static_cast<uint32_t>(index.internalId());
  switch (role) {
    case Qt::DisplayRole: {
      QString text = ToQString(snapshot_.Name(node));
      // Shows "name<address>", or the name alone when the node has no address.
      if (!snapshot_.Email(node).empty()) text += u'<' + ToQString(snapshot_.Email(node)) + u'>';
      return text;
    }
    case Qt::ToolTipRole:
      return snapshot_.Email(node).empty() ? QVariant() : QVariant(ToQString(snapshot_.Email(node)));
    case Qt::DecorationRole:
      // Every row is drawn as a contact, since Search returns contact nodes.
      return contactIcon_;
    case kNodeIdRole:
      return QVariant::fromValue(node);
    default:
      return QVariant();
  }
}

Qt::ItemFlags TSearchResultModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}
