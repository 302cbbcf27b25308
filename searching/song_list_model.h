// The model of a results list (`ListView1`–`ListView5`) over a ResultList.
//
// Columns and headers as the lists show them; dragging hands over the list's drag text ("List1"
// … "List5") as plain text; `ListView3`'s items carry check boxes, whose change calls the
// handler given (it acts as a click on the list). The model does not own its ResultList.
#pragma once

#include <QAbstractTableModel>
#include <QStringList>
#include <functional>

#include "Search_Logic.h"

namespace singara {

class SongListModel : public QAbstractTableModel {
 public:
  SongListModel(ResultList& list, QString drag_text, bool checkable, QObject* parent = nullptr);

  // Call after changing the ResultList.
  void Reset();
  void SetCheckHandler(std::function<void()> handler) { on_check_ = std::move(handler); }
  ResultList& list() { return list_; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& indexes) const override;
  Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }

 private:
  ResultList& list_;
  QString drag_text_;
  bool checkable_;
  std::vector<bool> checked_;
  std::function<void()> on_check_;
};

}  // namespace singara
