// The two virtual trees of the selector as Qt item models over the window's
// TAddressBookSnapshot: the address tree (every node, name alone) and the
// search results (flat, "name<address>"). Rows are produced on demand, so a
// directory of 100,000 colleagues costs no widget item per contact.
#pragma once

#include <QAbstractItemModel>
#include <QIcon>
#include <cstdint>
#include <vector>

#include "AddressBookData.h"

// Role giving a row's snapshot node id (uint).
constexpr int kNodeIdRole = Qt::UserRole + 1;

class TAddressTreeModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  // `snapshot` must outlive the model; call Reload after it changes.
  TAddressTreeModel(const TAddressBookSnapshot& snapshot, QObject* parent = nullptr);

  void Reload();
  void SetIcons(QIcon contact, QIcon group);
  // The index of a snapshot node (invalid when out of range).
  QModelIndex IndexOfNode(uint32_t node) const;
  static uint32_t NodeOf(const QModelIndex& index);

  QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  const TAddressBookSnapshot& snapshot_;
  QIcon contactIcon_;
  QIcon groupIcon_;
};

class TSearchResultModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  TSearchResultModel(const TAddressBookSnapshot& snapshot, QObject* parent = nullptr);

  // Replaces the results (snapshot node ids).
  void SetResults(std::vector<uint32_t> nodes);
  const std::vector<uint32_t>& Results() const { return results_; }
  void SetIcon(QIcon contact) { contactIcon_ = std::move(contact); }

  QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  const TAddressBookSnapshot& snapshot_;
  std::vector<uint32_t> results_;
  QIcon contactIcon_;
};
