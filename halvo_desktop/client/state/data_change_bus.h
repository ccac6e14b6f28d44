// Says only that stored records may have changed, so that pages showing
// them reload.
#pragma once

#include <QObject>

// Raises in one event-loop turn give one changed(), sent from the loop; a
// deleted bus sends none.
class DataChangeBus : public QObject {
    Q_OBJECT
public:
    explicit DataChangeBus(QObject* parent = nullptr);

    void notifyListeners();

signals:
    void changed();

private:
    bool notificationScheduled_ = false;
};
