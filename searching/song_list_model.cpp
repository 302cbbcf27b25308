// The results lists' model.
#include "song_list_model.h"

#include <QMimeData>

namespace singara {

namespace {

// Shows a ResultList as a Qt table, reading each cell from the list when a view asks for it. Only
// the check marks are kept here, one per row, so Reset must follow every change of the list to
// match them to the rows again.
const char16_t* const kResultsHeaders[] = {u"Название песни", u"Исполнитель", u"Автор слов", u"Композитор",
                                           u"Код"};
// headerData picks an entry by column number, so the order here is the order of the columns, and
// there must be an entry for each column that ColumnCount reports.
const char16_t* const kFavoritesHeaders[] = {
    u"Место", u"Рейтинг", u"Название песни", u"Исполнитель", u"Автор слов", u"Композитор", u"Код"};

}  // namespace

SongListModel::SongListModel(ResultList& list, QString drag_text, bool checkable, QObject* parent)
    : QAbstractTableModel(parent), list_(list), drag_text_(std::move(drag_text)), checkable_(checkable) {}

void SongListModel::Reset() {
  beginResetModel();
  // Clears every mark, since a row number may now stand for another song.
  checked_.assign(list_.Rows().size(), false);
  endResetModel();
}

int SongListModel::rowCount(const QModelIndex& parent) const {
  // Cells have no children, so a valid parent has no rows.
  return parent.isValid() ? 0 : static_cast<int>(list_.Rows().size());
}

int SongListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : list_.ColumnCount();
}

QVariant SongListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || static_cast<size_t>(index.row()) >= list_.Rows().size()) return QVariant();
  // The list counts columns from 1: column 0 here is its column 1.
  if (role == Qt::DisplayRole) return list_.Text(static_cast<size_t>(index.row()), index.column() + 1);
  if (role == Qt::CheckStateRole && checkable_ && index.column() == 0 &&
      static_cast<size_t>(index.row()) < checked_.size())
    return checked_[static_cast<size_t>(index.row())] ? Qt::Checked : Qt::Unchecked;
  return QVariant();
}

bool SongListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  // An invalid index has column -1 and is refused here too.
  if (role != Qt::CheckStateRole || !checkable_ || index.column() != 0 ||
      static_cast<size_t>(index.row()) >= checked_.size())
    return false;
  checked_[static_cast<size_t>(index.row())] = value.toInt() == Qt::Checked;
  Q_EMIT dataChanged(index, index, {Qt::CheckStateRole});
  // Called last, when the mark is stored and the views have been told.
  if (on_check_) on_check_();
  return true;
}

QVariant SongListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
      section >= list_.ColumnCount())
    return QVariant();
  return QString::fromUtf16(list_.Favorites() ? kFavoritesHeaders[section] : kResultsHeaders[section]);
}

Qt::ItemFlags SongListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
  if (checkable_ && index.column() == 0) f |= Qt::ItemIsUserCheckable;
  return f;
}

QStringList SongListModel::mimeTypes() const { return {QStringLiteral("text/plain")}; }

QMimeData* SongListModel::mimeData(const QModelIndexList& indexes) const {
  (void)indexes;
  auto* mime = new QMimeData;
  // The text is the same whichever rows are dragged. The caller owns the returned object.
  mime->setText(drag_text_);
  return mime;
}

}  // namespace singara
