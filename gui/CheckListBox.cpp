/*
 * A single-selection list of checkable entries whose item text is the address the runs read. A
 * book name is kept in a separate item role and drawn after the address by a delegate. It also
 * shows as the tooltip. The constructor sets the palette and delegate, the key handler adds space,
 * "+" and "-", and a left double click is passed on as dblClicked.
 */
#include "gui/CheckListBox.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPalette>
#include <QStyledItemDelegate>

namespace {

// The role that holds the book name, apart from the display text that callers read as the address.
constexpr int kNameRole = Qt::UserRole + 1;

// Draws "address  name": the name is the book's, the text the runs read stays the address.
class NamedEntryDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // As wide as the address alone: the name is cut to the list's width
    // rather than giving it a scroll bar.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // The base sizeHint builds its option through initStyleOption, so this flag keeps the name
        // out while measuring. The flag is mutable because both overrides are const.
        m_bare = true;
        const QSize size = QStyledItemDelegate::sizeHint(option, index);
        m_bare = false;
        return size;
    }

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        const QString name = index.data(kNameRole).toString();
        if (!name.isEmpty() && !m_bare)
            option->text += QStringLiteral("  ") + name;
    }

private:
    mutable bool m_bare = false;
};

} // namespace

CheckListBox::CheckListBox(QWidget *parent)
    : QListWidget(parent)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    QPalette pal = palette();
    // The focused palette's window colours are copied into the inactive highlight colours.
    pal.setColor(QPalette::Inactive, QPalette::Highlight, pal.color(QPalette::Active, QPalette::Window));
    pal.setColor(QPalette::Inactive, QPalette::HighlightedText, pal.color(QPalette::Active, QPalette::WindowText));
    setPalette(pal);
    setItemDelegate(new NamedEntryDelegate(this));
}

void CheckListBox::setEntryName(int row, const QString &name)
{
    // A row out of range is ignored, since item() then gives null.
    if (QListWidgetItem *entry = item(row)) {
        // Writes only when the name differs, so an unchanged name causes no data change or
        // repaint.
        if (entry->data(kNameRole).toString() == name)
            return;
        entry->setData(kNameRole, name);
        // The tooltip shows the whole name, which the delegate may cut at the list's width.
        entry->setToolTip(name);
    }
}

QString CheckListBox::entryName(int row) const
{
    const QListWidgetItem *entry = item(row);
    return entry ? entry->data(kNameRole).toString() : QString();
}

int CheckListBox::checkedCount() const
{
    int checked = 0;
    for (int row = 0; row < count(); ++row)
        checked += isChecked(row) ? 1 : 0;
    return checked;
}

void CheckListBox::appendEntry(const QString &text, bool checked)
{
    auto *entry = new QListWidgetItem(text);
    // No ItemIsEditable, so the address cannot be changed in place; ItemIsUserCheckable lets a
    // click toggle the mark.
    entry->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    entry->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    addItem(entry);
}

bool CheckListBox::isChecked(int row) const
{
    const QListWidgetItem *entry = item(row);
    return entry && entry->checkState() == Qt::Checked;
}

void CheckListBox::setChecked(int row, bool checked)
{
    if (QListWidgetItem *entry = item(row))
        entry->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

void CheckListBox::setAllChecked(bool checked)
{
    for (int row = 0; row < count(); ++row)
        setChecked(row, checked);
}

int CheckListBox::highlightedRow() const
{
    const QList<QListWidgetItem *> chosen = selectedItems();
    // Single selection leaves at most one selected item; with none the answer is -1.
    return chosen.isEmpty() ? -1 : row(chosen.first());
}

void CheckListBox::setHighlightedRow(int row)
{
    // Out of range, both the selection and the current item are cleared, so highlightedRow gives
    // -1 afterwards.
    if (row < 0 || row >= count()) {
        clearSelection();
        setCurrentItem(nullptr);
        return;
    }
    // ClearAndSelect drops any earlier selection before selecting the row.
    setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
}

void CheckListBox::keyPressEvent(QKeyEvent *event)
{
    // The view's own space handling depends on the style's delegate; the list
    // promises it for the highlighted entry, so it is done here.
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
        const int row = highlightedRow();
        if (row >= 0)
            setChecked(row, !isChecked(row));
        event->accept();
        return;
    }
    const QString typed = event->text();
    // Either the key code or the typed character counts, so "+" and "-" work however they are
    // reached on the keyboard; unlike space, modifiers are not checked.
    if (event->key() == Qt::Key_Plus || typed == QLatin1String("+")) {
        setAllChecked(true);
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Minus || typed == QLatin1String("-")) {
        setAllChecked(false);
        event->accept();
        return;
    }
    // Any other key keeps the view's own handling, such as arrow navigation.
    QListWidget::keyPressEvent(event);
}

void CheckListBox::mouseDoubleClickEvent(QMouseEvent *event)
{
    // The base handler runs first. Only the left button emits the signal, even over empty space
    // below the entries.
    QListWidget::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton)
        emit dblClicked();
}
